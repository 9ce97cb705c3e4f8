#pragma once
// The ntdll functions this layer calls, each prototype declared once; they are looked up with
// NtdllFunction (base/system_library.h), as the Win32 headers declare none of them for linking.
#include <windows.h>
#include <winternl.h>

namespace fix::win {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using NtQueryInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);
// Its class is an FS_INFORMATION_CLASS, which winternl.h does not name.
using NtQueryVolumeInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);
using DosPathToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
using FreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
using NtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// FILE_INTERNAL_INFORMATION: the file's number on its volume.
constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);

}  // namespace fix::win
