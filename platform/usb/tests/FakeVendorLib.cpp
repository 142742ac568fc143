// A stand-in for a vendor library, built by the tests to check the loader:
// every TUSBDIF call, answering in a way a test can recognise. Built once
// complete and once without Tusbdif_LowByte_Write.
#include <cstdint>

namespace {
unsigned char g_output = 0;
}

extern "C" {
int16_t Tusbdif_Device_Open(int16_t unit) {
    return unit == 3 ? 0 : 7;
}
void Tusbdif_Device_Close(int16_t) {}
int16_t Tusbdif_High_Dir(int16_t, int16_t) {
    return 0;
}
int16_t Tusbdif_Low_Dir(int16_t, int16_t) {
    return 0;
}
int16_t Tusbdif_HighByte_Read(int16_t, unsigned char* value) {
    *value = static_cast<unsigned char>(g_output ^ 0xFF);
    return 0;
}
#ifndef FAKE_LACKS_WRITE
int16_t Tusbdif_LowByte_Write(int16_t, unsigned char value) {
    g_output = value;
    return 0;
}
#endif
}
