# fix_layer_headers(TARGET FOLDER): TARGET's users include FOLDER's headers as "FOLDER/name.h" and
# reach no other folder of src/, so a layer that includes one above it does not compile. Each layer's
# include folder holds a link to its own source folder only.
function(fix_layer_headers target folder)
  set(dir ${CMAKE_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
