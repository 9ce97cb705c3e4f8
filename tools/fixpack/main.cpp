// fixpack: builds the server's fix archives and checks them with the tool's own reader.
#include "build.h"
#include "check.h"
#include "core/editions.h"
#include "core/archive_signature.h"
#include "core/error.h"
#include "core/path_safety.h"
#include "core/text.h"
#include "files.h"
#include "interruption.h"
#include "publish.h"
#include "signing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace fixpack;

constexpr int kRepairs = 0, kWouldNotRepair = 1, kCannot = 2;

constexpr char kUsage[] = R"(Usage:
  fixpack build --out FOLDER [--sign-key FILE | --sign-key-fd N [--sig-beside]] [--absent LIST]
                --edition NAME --v2 EXE [--v3 EXE] [--extra PATH]... [--edition NAME --v2 EXE ...]...
  fixpack check [--public-key FILE] [--edition NAME] [--absent LIST] ARCHIVE_OR_FOLDER...
  fixpack publish [--public-key FILE] [--absent LIST] TREE DESTINATION
  fixpack keygen --private FILE --public FILE
  fixpack --help

build   writes FOLDER/download/data-fix/{v2,v3}/kordavo.<NAME>.zip for each edition named: the fixed
        executable EXE as kordavo.<NAME>.exe at the top level, then each extra file, or folder with
        everything in it, under its own name. --v3 is for installations of major version 3, --v2
        for any other; --extra goes into both archives of the edition before it. The archives are
        checked as 'check' does before they take their places; on an error, in the checks or
        while they take their places, the tree is left as it was. They are written beside FOLDER
        (FOLDER.fixpack-staging-<pid>), never inside it; SIGINT or SIGTERM before they move removes
        them and ends with 130 or 143, the tree as it was. One build at a time holds FOLDER.fixpack-lock:
        a second build into FOLDER is refused.
        A build may write an edition at a time: the tree it leaves is then not complete, and the
        result says what it lacks, which check refuses until it is there or named by --absent.
        With --absent the tree is judged as check judges it, and nothing is written unless it
        passes. Entry times are the files' own, or SOURCE_DATE_EPOCH (seconds since 1970, UTC) when set.
        With a signing key, each archive is signed for its address, the signature inside it (its
        end record's comment), so that no publication or cache can part an archive from its
        signature. The key is read from the file --sign-key names, from the file descriptor
        --sign-key-fd names, or from the environment variable FIXPACK_SIGN_KEY holding the PEM
        text; never from an argument. --sig-beside also writes <archive>.sig, for builds of the
        tool that fetch the signature as a file of its own; without it an old .sig of a rebuilt
        archive is removed. Without a key, rebuilding a signed archive is refused: the tool
        built with keys would refuse the new one.
check   says what the tool does with an archive, or with every archive of a server tree (a folder
        holding download/data-fix): all well, or the exact message the user sees and where the run
        ends, and warnings for what works badly. An archive's edition comes from its name
        (kordavo.<NAME>.zip) unless --edition gives it. With --public-key (the PEM file the tool
        is built with), each archive's signature inside it must verify with one of its keys for
        the archive's address, read as the tool reads it (layout first), and the report names the
        key (by its fingerprint) that signed each; a .sig beside an archive must verify too, as
        older builds check it. An archive outside a tree must lie in a folder v2 or v3 so that
        its address is known. Without it no signature is verified, and check says so when there
        are any.
        A tree must hold both archives of every edition: one it lacks is an error, since its
        users get "Error downloading URL", unless --absent names it as left out on purpose. LIST
        is editions (both lines) or lines of one, separated by commas: --absent @LINE@,@OTHER@.
        An archive that --absent names but the tree holds is an error too. What builds left in
        or beside the tree (a staging folder) is named in a warning.

publish checks TREE as check does (with the same --public-key and --absent), then copies each of its
        archives (and any .sig beside one) that DESTINATION lacks or holds otherwise: a local or
        mounted folder the web server serves, such as an IIS root or a share. Each file is
        written beside its final name first (.NAME.fixpack-part-<pid>) and then renamed into it,
        so a client never downloads a partial archive; an archive comes before its .sig; what
        the tree no longer holds goes last. A DESTINATION that is TREE itself, or lies inside
        it, is refused. SIGINT, SIGTERM or Ctrl+C stop it between two files (the one being
        written is removed) and end with 130 or 143: every name then holds a whole file, the
        new one or the old one; publish again to finish.

keygen  makes a new EC P-256 key pair for signing the archives: the private key (PEM) into a new
        file only you can read, never printed; the public key (PEM) to build the tool with
        (FIX_ARCHIVE_PUBLIC_KEY), and its fingerprint: the hex of the SHA-256 of the public
        key's DER, what openssl pkey -pubin -outform DER | sha256sum prints. Neither file may
        exist yet.

NAME is one of @EDITIONS@. Exit status: 0 when the tool repairs from the archives,
1 when it would not, 2 when fixpack could not do what was asked. fixpack and fixpack.exe read
and write the same key files and signatures (fixpack.exe through Windows' CNG).
)";

int Refuse(const std::string& text) {
    std::fprintf(stderr, "fixpack: %s\nTry 'fixpack --help'.\n", text.c_str());
    return kCannot;
}

// Options whose value names a key file: a value that is no file name is likely the key itself.
constexpr const char* kKeyOptions[] = {"--sign-key", "--sign-key-fd", "--public-key", "--private", "--public"};
// Beyond what the system takes as a path: PATH_MAX on Linux, the long-path limit on Windows.
#if defined(_WIN32)
constexpr size_t kLongestPath = 32767;
#else
constexpr size_t kLongestPath = 4096;
#endif

bool LooksLikeKey(const std::string& text) {
    return text.find("-----BEGIN") != std::string::npos || text.find("-----END") != std::string::npos ||
           text.find("PRIVATE KEY-----") != std::string::npos;
}

// A line of a PEM body, as a key option's value, that names no file.
bool LooksLikeKeyLine(const std::string& text) {
    std::error_code ec;
    return text.size() >= 40 &&
           text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos &&
           !fs::exists(PathFromUtf8(text), ec);
}

// Refuses, without quoting it, any argument that may be key material: every refusal or failure
// below quotes its arguments, into scrollback and CI logs.
std::optional<int> RefuseKeyMaterial(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        const bool keyValue = i > 0 && std::find(std::begin(kKeyOptions), std::end(kKeyOptions), args[i - 1]) !=
                                           std::end(kKeyOptions);
        const std::string& a = args[i];
        const bool unlike = LooksLikeKey(a) || (keyValue && (a.find_first_of("\r\n") != std::string::npos || a.size() > kLongestPath || LooksLikeKeyLine(a)));
        if (!unlike) continue;
        if (keyValue)
            return Refuse(args[i - 1] + (args[i - 1] == "--sign-key-fd" ? " takes a file descriptor number" : " takes the name of a file") +
                          ", and its value looks like key material (not shown here). Pass the key in a file: " + args[i - 1] +
                          (args[i - 1] == "--sign-key-fd" ? " N (a file descriptor number open on the key file, "
                                                            "as 3 with 3<maker-private.pem)"
                                                          : " FILE") +
                          (args[i - 1].rfind("--sign-key", 0) == 0 ? ", or the PEM text in FIXPACK_SIGN_KEY" : ""));
        return Refuse("argument " + std::to_string(i + 1) + " looks like key material (not shown here); a key is never "
                      "an argument: pass it in a file (--sign-key FILE, --sign-key-fd N), or the PEM text in FIXPACK_SIGN_KEY");
    }
    return std::nullopt;
}

// The editions' names, from the tool's own list, as the texts give them: "A, B" and then last,
// " or C".
std::string EditionNames(const char* last) {
    std::string names;
    for (size_t i = 0; i < std::size(fix::kEditions); ++i)
        names += (i == 0 ? "" : i + 1 == std::size(fix::kEditions) ? last : ", ") + ToUtf8(fix::kEditions[i].name);
    return names;
}

std::string EditionName(size_t i) { return ToUtf8(fix::kEditions[i % std::size(fix::kEditions)].name); }

void PrintUsage() {
    std::string usage = kUsage;
    for (const auto& [placeholder, text] : {std::pair<std::string, std::string>{"@EDITIONS@", EditionNames(", ")},
                                            {"@LINE@", EditionName(0) + "/v3"}, {"@OTHER@", EditionName(1)}})
        usage.replace(usage.find(placeholder), placeholder.size(), text);
    std::fputs(usage.c_str(), stdout);
}

std::optional<size_t> EditionIndex(const std::string& name) {
    for (size_t i = 0; i < std::size(fix::kEditions); ++i)
        if (ToUtf8(fix::kEditions[i].name) == name) return i;
    return std::nullopt;
}

// Adds the editions or lines of one --absent LIST to what the tree leaves out on purpose.
std::optional<int> ReadAbsent(const std::string& list, Expected& expected) {
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        const size_t slash = item.find('/');
        const auto named = EditionIndex(item.substr(0, slash));
        const std::string segment = slash == std::string::npos ? "" : item.substr(slash + 1);
        if (!named || (slash != std::string::npos && segment != "v2" && segment != "v3"))
            return Refuse("--absent: '" + item + "' is neither an edition (" + EditionNames(", ") +
                          ") nor one of its lines (as " + EditionName(0) + "/v2, " + EditionName(0) + "/v3)");
        for (const char* s : {"v2", "v3"})
            if (segment.empty() || segment == s) expected.absent.emplace_back(*named, s);
    }
    return std::nullopt;
}

std::optional<int64_t> SourceDateEpoch() {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return std::nullopt;
    const std::string value(text);
    if (value.size() > 15 || value.find_first_not_of("0123456789") != std::string::npos)
        throw Failure("SOURCE_DATE_EPOCH='" + value + "' is not a number of seconds");
    return std::stoll(value);
}

// On Windows the C runtime's descriptors: 0 is what cmd's "< maker-private.pem" opens.
std::string ReadDescriptor(int fd) {
    std::string text;
    char buffer[4096];
#if defined(_WIN32)
    for (int n; (n = _read(fd, buffer, sizeof buffer)) != 0;) {
#else
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
#endif
        if (n < 0)
            throw Failure("cannot read the signing key from file descriptor " + std::to_string(fd) + ": " + std::strerror(errno));
        text.append(buffer, static_cast<size_t>(n));
    }
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    return text;
}

int Keygen(const std::vector<std::string>& args) {
    fs::path privateKey, publicKey;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i + 1 >= args.size()) return Refuse(args[i] + " needs a value");
        if (args[i] == "--private") privateKey = PathFromUtf8(args[++i]);
        else if (args[i] == "--public") publicKey = PathFromUtf8(args[++i]);
        else return Refuse("unknown option '" + args[i] + "'");
    }
    if (privateKey.empty() || publicKey.empty()) return Refuse("keygen needs --private FILE and --public FILE");
    GenerateKeyPair(privateKey, publicKey);
    std::printf("private key written to %s (keep it offline; only you can read it)\n"
                "public key written to %s (build the tool with -DFIX_ARCHIVE_PUBLIC_KEY=%s)\n"
                "key fingerprint %s (SHA-256 of the public key's DER, as release.sh, the build and check name it)\n",
                PathText(privateKey).c_str(), PathText(publicKey).c_str(), PathText(publicKey).c_str(),
                FingerprintOfPublicPem(publicKey).c_str());
    return kRepairs;
}

using Labelled = std::vector<std::pair<std::string, fs::path>>;  // how the report names an archive, its file

std::string Listed(const std::vector<std::string>& labels) {
    std::string text;
    for (size_t i = 0; i < labels.size() && i < 6; ++i) text += (i == 0 ? "" : ", ") + labels[i];
    if (labels.size() > 6) text += " and " + std::to_string(labels.size() - 6) + " more";
    return text;
}

// Signatures that nobody verified here: check without --public-key, or a build that leaves signed and
// unsigned archives side by side. Nothing to say about a tree without any signature.
std::optional<Finding> UnverifiedSignatures(const Labelled& archives, bool signing, bool building, const std::string& how) {
    std::vector<std::string> with, without;
    for (const auto& [label, file] : archives)
        (HasSignatureBlock(file) || fs::exists(fs::symlink_status(SignatureFile(file))) ? with : without).push_back(label);
    if (building) {
        if (signing && !without.empty() && !with.empty())
            return Finding{false, "these archives, not rebuilt now, have no signature, so a tool built with keys stops at "
                                  "them: " + Listed(without) + "; rebuild their editions with the key"};
        if (!signing && !with.empty())
            return Finding{false, "these archives, not rebuilt now, have signatures, and the new ones have none: a tool "
                                  "built with keys stops at the new ones: " + Listed(with)};
        return std::nullopt;
    }
    if (with.empty()) return std::nullopt;
    std::string text = "signatures not checked: " +
                       (without.empty() ? "every archive has" : std::to_string(with.size()) + " of " +
                                                                    std::to_string(archives.size()) + " archives have") +
                       " a signature, and check verifies none without --public-key";
    if (!without.empty())
        text += "; these have none, so a tool built with keys stops at them: " + Listed(without);
    return Finding{false, text + "\nTo check them as a tool built with keys will" 
                                 ": fixpack check --public-key <the PEM file the tool is built with> " + how};
}

int Build(const std::vector<std::string>& args) {
    BuildRequest request;
    std::optional<std::string> keyPem;
    std::string keySource;  // where the key came from, for its messages
    const char* keyFromEnvironment = std::getenv("FIXPACK_SIGN_KEY");
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--sig-beside") {
            request.signatureBeside = true;
            continue;
        }
        if (i + 1 >= args.size()) return Refuse(option.rfind("--", 0) == 0 ? option + " needs a value" : "unexpected '" + option + "'");
        const std::string& value = args[++i];
        if (option == "--out") {
            request.out = PathFromUtf8(value);
        } else if (option == "--absent") {
            request.expected.strict = true;
            if (const auto refused = ReadAbsent(value, request.expected)) return *refused;
        } else if (option == "--sign-key" || option == "--sign-key-fd") {
            if (keyPem) return Refuse("give one signing key");
            keySource = option + " " + value;
            if (option == "--sign-key") {
                keyPem = ReadFile(PathFromUtf8(value));
            } else {
                if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
                    return Refuse("--sign-key-fd takes a file descriptor number open on the key file (as 3 with "
                                  "3<maker-private.pem), not '" + value + "'; to name the file, give --sign-key FILE");
                keyPem = ReadDescriptor(std::stoi(value));
            }
        } else if (option == "--edition") {
            const auto edition = EditionIndex(value);
            if (!edition) return Refuse("unknown edition '" + value + "' (" + EditionNames(" or ") + ")");
            for (const EditionFiles& e : request.editions)
                if (e.edition == *edition) return Refuse("edition " + value + " named twice");
            request.editions.push_back({*edition, {}, {}, {}});
        } else if (option == "--v2" || option == "--v3" || option == "--extra") {
            if (request.editions.empty()) return Refuse(option + " must follow --edition");
            EditionFiles& e = request.editions.back();
            if (option == "--extra") e.extras.push_back(PathFromUtf8(value));
            else (option == "--v2" ? e.v2 : e.v3) = PathFromUtf8(value);
        } else {
            return Refuse("unknown option '" + option + "'");
        }
    }
    if (request.out.empty()) return Refuse("build needs --out FOLDER");
    if (request.editions.empty()) return Refuse("build needs at least one --edition");
    for (const EditionFiles& e : request.editions)
        if (e.v2.empty()) return Refuse("edition " + ToUtf8(fix::kEditions[e.edition].name) + " needs --v2 EXE");
    request.epoch = SourceDateEpoch();
    if (request.signatureBeside && !keyPem && !(keyFromEnvironment && *keyFromEnvironment))
        return Refuse("--sig-beside needs a signing key");
    if (!keyPem && keyFromEnvironment && *keyFromEnvironment) {
        keyPem = keyFromEnvironment;
        keySource = "FIXPACK_SIGN_KEY";
        // Its value is never shown: it is meant to be a key.
        if (keyPem->find("-----BEGIN") == std::string::npos && keyPem->find_first_of("\r\n") == std::string::npos &&
            keyPem->size() < kLongestPath)
            return Refuse("FIXPACK_SIGN_KEY holds no PEM text: it takes the key's text itself "
                          "(FIXPACK_SIGN_KEY=\"$(cat maker-private.pem)\"), not a file name; to name the file, give "
                          "--sign-key FILE");
    }
    std::unique_ptr<SigningKey> signer;
    if (keyPem) {
        signer = std::make_unique<SigningKey>(std::move(*keyPem), keySource);
        request.signer = signer.get();
    }

    WatchInterruptions();
    ServerCheck check = fixpack::Build(request);
    WaitIfInterrupted();
    if (!check.HasError()) {
        std::vector<Finding> ignored;
        Labelled tree;
        for (const ServedArchive& a : FindServedArchives(request.out, ignored)) tree.emplace_back(a.label, a.file);
        if (auto note = UnverifiedSignatures(tree, signer != nullptr, true, "")) check.findings.push_back(std::move(*note));
    }
    const size_t errors = PrintReport(check, stdout);
    if (errors > 0) {
        std::printf("nothing written: the archives would not repair every installation\n");
        return kWouldNotRepair;
    }
    std::printf("written below %s%s\n", PathText(request.out).c_str(),
                !signer ? "" : request.signatureBeside ? ", each archive signed, a .sig beside it too" : ", each archive signed");
    if (const int signal = LateInterruption()) {
        std::fflush(stdout);
        std::fprintf(stderr, "fixpack: interrupted while the archives took their places: they all did first, so the "
                             "tree is the new one, whole\n");
        return 128 + signal;
    }
    return kRepairs;
}

// What the tool does with the archive when its build pins keys and the signature does not verify.
void CheckSignature(const std::vector<fix::sig::PublicKey>& keys, const std::string& serverPath, const fs::path& archive,
                    ArchiveCheck& check) {
    const Verified verified = VerifyArchive(keys, serverPath, archive);
    if (verified.key) check.signedBy = Fingerprint(keys[*verified.key]);
    const std::wstring message = fix::WithFinalFullStop(fix::ErrorText(
        fix::ErrorKind::Signature, L"https://<host>/" + std::wstring(serverPath.begin(), serverPath.end())));
    if (!verified.key)
        check.findings.insert(check.findings.begin(),
                              {true,
                               verified.problem + "; after the download the tool stops with this message:\nmessage: \"" +
                                   BoxText(message) + "\"\nThen the unpacking finds no archive and the run ends there; "
                                   "nothing of it is unpacked.",
                               fix::ErrorKind::Signature});
    // Older builds fetch the signature beside: it must match the archive as served.
    const fs::path beside = SignatureFile(archive);
    std::error_code ec;
    if (!fs::is_regular_file(beside, ec)) return;
    const std::string bytes = ReadFile(beside);
    if (!VerifyDetached(keys, serverPath, archive, std::vector<uint8_t>(bytes.begin(), bytes.end())))
        check.findings.push_back({true, PathText(beside) + " does not verify with any of the keys for " + serverPath +
                                            ": builds of the tool that fetch it stop with the same message; rebuild with "
                                            "--sig-beside, or remove it"});
}

int Check(const std::vector<std::string>& args) {
    std::optional<size_t> edition;
    std::vector<fs::path> paths;
    std::optional<std::vector<fix::sig::PublicKey>> keys;
    std::string keyFile;
    Expected expected{true, {}};
    bool absentGiven = false;
    std::string how;  // the arguments that name what is checked, for a command to suggest
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--absent") {
            if (i + 1 >= args.size()) return Refuse("--absent needs a value");
            absentGiven = true;
            how += "--absent " + args[i + 1] + " ";
            if (const auto refused = ReadAbsent(args[++i], expected)) return *refused;
        } else if (args[i] == "--public-key") {
            if (i + 1 >= args.size()) return Refuse("--public-key needs a value");
            keyFile = args[++i];
            keys = ReadPublicKeys(PathFromUtf8(keyFile));
        } else if (args[i] == "--edition") {
            if (i + 1 >= args.size()) return Refuse("--edition needs a value");
            edition = EditionIndex(args[++i]);
            if (!edition) return Refuse("unknown edition '" + args[i] + "' (" + EditionNames(" or ") + ")");
        } else if (args[i].rfind("--", 0) == 0) {
            return Refuse("unknown option '" + args[i] + "'");
        } else {
            paths.push_back(PathFromUtf8(args[i]));
        }
    }
    if (paths.empty()) return Refuse("check needs an archive or a folder");
    if (absentGiven && std::none_of(paths.begin(), paths.end(), [](const fs::path& p) {
            std::error_code ec;
            return fs::is_directory(p, ec);
        }))
        return Refuse("--absent is about a whole tree: give its folder");

    ServerCheck all;
    Labelled checked;
    for (const fs::path& path : paths) {
        std::error_code ec;
        how += (how.empty() || how.back() == ' ' ? "" : " ") + PathText(path);
        if (fs::is_directory(path, ec)) {
            std::vector<Finding> strays;
            std::vector<ServedArchive> archives = FindServedArchives(path, strays);
            for (ServedArchive& a : archives) {
                checked.emplace_back(a.label, a.file);
                if (keys) a.verified = VerifyArchive(*keys, ArchiveServerPath(a.segment, a.edition), a.file).layout;
            }
            ServerCheck tree = CheckServer(archives, true, expected);
            for (size_t i = 0; keys && i < archives.size(); ++i)
                CheckSignature(*keys, ArchiveServerPath(archives[i].segment, archives[i].edition), archives[i].file,
                               tree.archives[i].second);
            for (auto& a : tree.archives) all.archives.push_back(std::move(a));
            all.findings.insert(all.findings.end(), strays.begin(), strays.end());
            if (fs::is_directory(path / "download" / "data-fix", ec)) {
                const std::vector<Finding> left = Leftovers(path);
                all.findings.insert(all.findings.end(), left.begin(), left.end());
            }
            all.findings.insert(all.findings.end(), tree.findings.begin(), tree.findings.end());
            continue;
        }
        std::optional<size_t> named = edition;
        for (size_t i = 0; !named && i < std::size(fix::kEditions); ++i)
            if (PathText(path.filename()) == ToUtf8(fix::ArchiveNameOf(fix::kEditions[i].name))) named = i;
        if (!named) return Refuse(PathText(path) + ": cannot tell its edition from its name; give --edition");
        ServedArchive served{*named, "", PathText(path), path};
        const std::string segment = PathText(path.parent_path().filename());
        if (keys) {
            if (segment != "v2" && segment != "v3")
                return Refuse(PathText(path) + ": its address is not known; with --public-key an archive must lie in a folder v2 or v3");
            served.verified = VerifyArchive(*keys, ArchiveServerPath(segment, *named), path).layout;
        }
        ServerCheck one = CheckServer({served}, false);
        checked.emplace_back(PathText(path), path);
        if (keys) CheckSignature(*keys, ArchiveServerPath(segment, *named), path, one.archives.front().second);
        all.archives.push_back(std::move(one.archives.front()));
    }
    if (!keys) {
        if (auto note = UnverifiedSignatures(checked, false, false, how)) all.findings.push_back(std::move(*note));
    } else {
        std::string names;
        for (const fix::sig::PublicKey& key : *keys) names += "\n  " + Fingerprint(key);
        std::printf("signatures checked with %zu key(s) from %s:%s\n", keys->size(), keyFile.c_str(), names.c_str());
    }
    return PrintReport(all, stdout) == 0 ? kRepairs : kWouldNotRepair;
}

int PublishCommand(const std::vector<std::string>& args) {
    std::vector<std::string> checkArgs, places;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--public-key" || args[i] == "--absent") {
            if (i + 1 >= args.size()) return Refuse(args[i] + " needs a value");
            checkArgs.push_back(args[i]);
            checkArgs.push_back(args[++i]);
        } else if (args[i].rfind("--", 0) == 0) {
            return Refuse("unknown option '" + args[i] + "'");
        } else {
            places.push_back(args[i]);
        }
    }
    if (places.size() != 2) return Refuse("publish needs TREE and DESTINATION");
    const fs::path tree = PathFromUtf8(places[0]), destination = PathFromUtf8(places[1]);
    std::error_code ec;
    if (!fs::is_directory(tree / "download" / "data-fix", ec))
        return Refuse(places[0] + ": not a tree (a folder holding download/data-fix, as build --out writes it)");
    checkArgs.push_back(places[0]);
    const int checked = Check(checkArgs);
    if (checked != kRepairs) {
        std::printf("nothing published: check refuses the tree\n");
        return checked;
    }
    WatchInterruptions();
    const Published done = Publish(tree, destination);
    std::fflush(stdout);
    const std::string counts = std::to_string(done.written) + " written, " + std::to_string(done.unchanged) +
                               " unchanged, " + std::to_string(done.removed) + " removed";
    if (done.interrupted) {
        std::fprintf(stderr, "fixpack: interrupted while publishing to %s (%s so far): every name there holds a whole "
                             "file, the new one or the old one; publish again to finish\n",
                     places[1].c_str(), counts.c_str());
        return 128 + done.interrupted;
    }
    std::printf("published to %s: %s\n", places[1].c_str(), counts.c_str());
    return kRepairs;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Refuse("say keygen, build, check or publish");
    if (const auto refused = RefuseKeyMaterial(args)) return *refused;
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage();
        return kRepairs;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const std::string& a : rest) {
        if (a == "--help" || a == "-h") {
            PrintUsage();
            return kRepairs;
        }
    }
    try {
        if (args[0] == "keygen") return Keygen(rest);
        if (args[0] == "build") return Build(rest);
        if (args[0] == "check") return Check(rest);
        if (args[0] == "publish") return PublishCommand(rest);
    } catch (const Failure& e) {
        WaitIfInterrupted();
        std::fprintf(stderr, "fixpack: %s\n", e.what());
        return kCannot;
    } catch (const fs::filesystem_error& e) {
        WaitIfInterrupted();
        std::fprintf(stderr, "fixpack: %s\n", e.what());
        return kCannot;
    }
    return Refuse("unknown command '" + args[0] + "'");
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(ToUtf8(argv[i]));
    return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
