// Any bytes given to the record reader: it may refuse them, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Cp932.h"
#include "Error.h"
#include "Record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    std::string err;
    // Input that is not valid CP932 ends the run here, so only decodable text reaches the record
    // reader.
    if (!orv::TryCp932ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size), text,
                             err))
        return 0;
    try {
        orv::RecordReader r(text);
        std::string key;
        orv::Field v;
        while (r.ReadPair(key, v)) {
            (void)v.AsVariant();
            // Not every value is an integer, so an OrvError from AsInt32 is swallowed and the loop
            // reads on to the next pair.
            try {
                (void)v.AsInt32();
            } catch (const orv::OrvError&) {
            }
        }
    } catch (const orv::OrvError&) {
    }
    return 0;
}
