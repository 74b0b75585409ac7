// A tag library that lacks exactly one entry point: WriteTag_RealArray, the last in lookup order.
#include <cstdint>

#include "tags/VantorelApi.h"

// extern "C" keeps each name unmangled, so a lookup by plain name finds it, and default visibility
// exports it even from a build that hides symbols. The bodies only have to exist.
#define BL_DEFINE(name)                                                \
    extern "C" __attribute__((visibility("default"))) int32_t name() { \
        return 7;                                                      \
    }

// These are the first 28 of the 29 names BindingTest lists; its probe must print "missing
// WriteTag_RealArray", so each of them has to stay defined.
BL_DEFINE(WinCC_Connect)
BL_DEFINE(WinCC_Disconnect)
BL_DEFINE(ProjectStatus)
BL_DEFINE(GetDSN)
BL_DEFINE(WriteTag_Integer)
BL_DEFINE(WriteTag_Word)
BL_DEFINE(WriteTag_Word64)
BL_DEFINE(WriteTag_Real)
BL_DEFINE(WriteTag_Text)
BL_DEFINE(ReadTag_Boolean)
BL_DEFINE(ReadTag_Byte)
BL_DEFINE(ReadTag_Word)
BL_DEFINE(ReadTag_Integer)
BL_DEFINE(ReadTag_Integer64)
BL_DEFINE(ReadTag_Real32)
BL_DEFINE(ReadTag_Real64)
BL_DEFINE(ReadTag_Text)
BL_DEFINE(ReadTag_BoolArray)
BL_DEFINE(ReadTag_ByteArray)
BL_DEFINE(ReadTag_WordArray)
BL_DEFINE(ReadTag_IntegerArray)
BL_DEFINE(ReadTag_Integer64Array)
BL_DEFINE(ReadTag_Real32Array)
BL_DEFINE(ReadTag_Real64Array)
BL_DEFINE(WriteTag_BoolArray)
BL_DEFINE(WriteTag_IntegerArray)
BL_DEFINE(WriteTag_WordArray)
BL_DEFINE(WriteTag_Word64Array)
