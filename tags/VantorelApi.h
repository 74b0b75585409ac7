#pragma once
// The C interface of the tag-access library Vantorel.Dll, as this program binds it.
//
// All functions use C linkage and the C calling convention. Integers are 32 bits unless the
// name says otherwise. Text that crosses this interface (tag names, the data source name) is
// single-byte ANSI text in code page 1251, zero-terminated.
//
// The program calls five of these (connect, disconnect, project status, data source name and
// ReadTag_Integer); the other 24 must be present but are never called by the program. The
// station stand-in implements all of them over its tag store.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 connected; 2 the data-manager client could not be loaded; 3 no project found; other: no connection.
typedef int32_t (*WinCC_Connect_t)(void);
// Result ignored by the program.
typedef int32_t (*WinCC_Disconnect_t)(void);
// 1 the runtime project is shutting down; any other value: running.
typedef int32_t (*ProjectStatus_t)(void);
// `buffer` holds the address of a 255-byte buffer; the library writes the data source name into
// that buffer (at most 254 characters and a zero) and leaves *buffer itself unchanged.
typedef int32_t (*GetDSN_t)(char** buffer);

// Writers return 0 on success, non-zero when the tag cannot be written.
typedef int32_t (*WriteTag_Integer_t)(const char* name, int32_t value);
typedef int32_t (*WriteTag_Word_t)(const char* name, uint16_t value);
typedef int32_t (*WriteTag_Word64_t)(const char* name, uint64_t value);
typedef int32_t (*WriteTag_Real_t)(const char* name, double value);
typedef int32_t (*WriteTag_Text_t)(const char* name, const char* value);

// Readers return the tag's value converted to the type; an unknown tag reads as zero (or "").
typedef int32_t (*ReadTag_Boolean_t)(const char* name);
typedef uint8_t (*ReadTag_Byte_t)(const char* name);
typedef uint16_t (*ReadTag_Word_t)(const char* name);
typedef int32_t (*ReadTag_Integer_t)(const char* name);
typedef int64_t (*ReadTag_Integer64_t)(const char* name);
typedef float (*ReadTag_Real32_t)(const char* name);
typedef double (*ReadTag_Real64_t)(const char* name);
// Copies at most size-1 bytes and a zero into buffer; returns the length of the whole value.
typedef int32_t (*ReadTag_Text_t)(const char* name, char* buffer, int32_t size);

// Array readers fill at most `count` elements and return how many the tag holds.
typedef int32_t (*ReadTag_BoolArray_t)(const char* name, uint8_t* values, int32_t count);
typedef int32_t (*ReadTag_ByteArray_t)(const char* name, uint8_t* values, int32_t count);
typedef int32_t (*ReadTag_WordArray_t)(const char* name, uint16_t* values, int32_t count);
typedef int32_t (*ReadTag_IntegerArray_t)(const char* name, int32_t* values, int32_t count);
typedef int32_t (*ReadTag_Integer64Array_t)(const char* name, int64_t* values, int32_t count);
typedef int32_t (*ReadTag_Real32Array_t)(const char* name, float* values, int32_t count);
typedef int32_t (*ReadTag_Real64Array_t)(const char* name, double* values, int32_t count);

// Array writers store `count` elements; 0 on success.
typedef int32_t (*WriteTag_BoolArray_t)(const char* name, const uint8_t* values, int32_t count);
typedef int32_t (*WriteTag_IntegerArray_t)(const char* name, const int32_t* values, int32_t count);
typedef int32_t (*WriteTag_WordArray_t)(const char* name, const uint16_t* values, int32_t count);
typedef int32_t (*WriteTag_Word64Array_t)(const char* name, const uint64_t* values, int32_t count);
typedef int32_t (*WriteTag_RealArray_t)(const char* name, const double* values, int32_t count);

#ifdef __cplusplus
}
#endif

// The entry points in the order in which the program looks them up. A library that lacks any one
// of them cannot be used.
#define VANTOREL_ENTRY_POINTS(X) \
    X(WinCC_Connect)             \
    X(WinCC_Disconnect)          \
    X(ProjectStatus)             \
    X(GetDSN)                    \
    X(WriteTag_Integer)          \
    X(WriteTag_Word)             \
    X(WriteTag_Word64)           \
    X(WriteTag_Real)             \
    X(WriteTag_Text)             \
    X(ReadTag_Boolean)           \
    X(ReadTag_Byte)              \
    X(ReadTag_Word)              \
    X(ReadTag_Integer)           \
    X(ReadTag_Integer64)         \
    X(ReadTag_Real32)            \
    X(ReadTag_Real64)            \
    X(ReadTag_Text)              \
    X(ReadTag_BoolArray)         \
    X(ReadTag_ByteArray)         \
    X(ReadTag_WordArray)         \
    X(ReadTag_IntegerArray)      \
    X(ReadTag_Integer64Array)    \
    X(ReadTag_Real32Array)       \
    X(ReadTag_Real64Array)       \
    X(WriteTag_BoolArray)        \
    X(WriteTag_IntegerArray)     \
    X(WriteTag_WordArray)        \
    X(WriteTag_Word64Array)      \
    X(WriteTag_RealArray)
