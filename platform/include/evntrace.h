// Classic software tracing: provider registration with a control callback, enable state,
// and argument-only messages (the form the trace pre-processor generates).
#pragma once

#include <cstdarg>

#include "windef.h"
#include "guiddef.h"

typedef ULONG64 TRACEHANDLE, *PTRACEHANDLE;

#define INVALID_PROCESSTRACE_HANDLE ((TRACEHANDLE)INVALID_HANDLE_VALUE)

// Levels.
#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_FATAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

// Message flags of TraceMessage: which header fields the message carries.
#define TRACE_MESSAGE_SEQUENCE 1
#define TRACE_MESSAGE_GUID 2
#define TRACE_MESSAGE_COMPONENTID 4
#define TRACE_MESSAGE_TIMESTAMP 8
#define TRACE_MESSAGE_PERFORMANCE_TIMESTAMP 16
#define TRACE_MESSAGE_SYSTEMINFO 32

// Request codes a trace controller sends to the provider's control callback.
typedef enum WMIDPREQUESTCODE {
    WMI_GET_ALL_DATA = 0,
    WMI_GET_SINGLE_INSTANCE = 1,
    WMI_SET_SINGLE_INSTANCE = 2,
    WMI_SET_SINGLE_ITEM = 3,
    WMI_ENABLE_EVENTS = 4,
    WMI_DISABLE_EVENTS = 5,
    WMI_ENABLE_COLLECTION = 6,
    WMI_DISABLE_COLLECTION = 7,
    WMI_REGINFO = 8,
    WMI_EXECUTE_METHOD = 9,
} WMIDPREQUESTCODE;

// The buffer handed to the control callback; GetTraceLoggerHandle reads the session from it.
typedef struct _WNODE_HEADER {
    ULONG BufferSize;
    ULONG ProviderId;
    ULONG64 HistoricalContext;
    LARGE_INTEGER TimeStamp;
    GUID Guid;
    ULONG ClientContext;
    ULONG Flags;
} WNODE_HEADER, *PWNODE_HEADER;

typedef ULONG(WINAPI *WMIDPREQUEST)(WMIDPREQUESTCODE requestCode, PVOID requestContext, ULONG *bufferSize,
                                    PVOID buffer);

typedef struct _TRACE_GUID_REGISTRATION {
    LPCGUID Guid;
    HANDLE RegHandle;
} TRACE_GUID_REGISTRATION, *PTRACE_GUID_REGISTRATION;

// Registers a provider by its control GUID. When a session already enables that GUID, the
// callback is called with WMI_ENABLE_EVENTS before this returns, as on Windows.
ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid,
                                 ULONG guidCount, PTRACE_GUID_REGISTRATION traceGuidReg, LPCWSTR mofImagePath,
                                 LPCWSTR mofResourceName, PTRACEHANDLE registrationHandle);
#define RegisterTraceGuids RegisterTraceGuidsW
ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE registrationHandle);

// Valid inside the control callback: the session that enables the provider and its settings.
TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID buffer);
UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE loggerHandle);
ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE loggerHandle);

// Sends one message. After the number come (pointer, SIZE_T byte length) pairs, ended by a
// null pointer. Returns ERROR_SUCCESS, or ERROR_INVALID_HANDLE for a session that is not running.
ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber, ...);
ULONG TraceMessageVa(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber,
                     va_list messageArgList);

// Message formats. On Windows they live in trace format files beside the binary and only a
// trace viewer reads them; here each sending unit registers its own so the session can render
// text lines. Format is printf-like; each conversion takes the next argument:
//   %s           narrow text (with its terminating zero)
//   %ls, %S      wide text (with its terminating zero, sizeof(WCHAR) per character)
//   %d %u %x %X  32-bit value (flags and width allowed, e.g. %08X)
//   %lld %llu %llx %llX  64-bit value
//   %%           a percent sign
// A message without a registered format is rendered as its GUID, number and argument bytes.
typedef struct _TRACE_MESSAGE_FORMAT {
    GUID MessageGuid;
    USHORT MessageNumber;
    LPCSTR Format;
} TRACE_MESSAGE_FORMAT, *PTRACE_MESSAGE_FORMAT;

// Registers (or replaces) formats; the texts must stay valid while the process runs.
ULONG TraceRegisterMessageFormats(const TRACE_MESSAGE_FORMAT *formats, ULONG count);
