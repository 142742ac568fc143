#pragma once
// The three vendor USB libraries as the drivers use them: exactly the calls
// the drivers make, with the C signatures our Linux builds of the libraries
// export. Each list below is the whole binding of one instrument:
//   KRONPMC   (PV-320 pulse-motor board)   functions "Tusbpmc_..."
//   TUSBOEM8  (AV-880 analog input unit)   functions "Tusboem8_..."
//   TUSBDIF   (DV-660 digital input unit)  functions "Tusbdif_..."
// Every call returns a status, 0 meaning success, unless it returns void.
// 16-bit values are short, 32-bit values int, bytes unsigned char; results
// come back through pointers. A table is filled either from a loaded shared
// library or with the simulated units' calls (UsbLibraries.h).
#include <cstdint>
#include <type_traits>

namespace orv::usb {

using U16 = int16_t;
using U32 = int32_t;
using U8 = uint8_t;

// Statuses of our own: the library could not be reached at all (not
// configured, not loadable, a symbol missing, the simulator gone).
inline constexpr int32_t kNoLibrary = -1;
// What the simulated units answer (a real library has its own codes; the
// drivers only tell zero from non-zero).
inline constexpr int32_t kSimNoUnit = 1;     // no unit with that number
inline constexpr int32_t kSimNotOpen = 2;    // the unit was not opened
inline constexpr int32_t kSimUnplugged = 3;  // the unit went away
inline constexpr int32_t kSimBadArg = 4;     // an argument outside what the unit takes

// clang-format off
#define ORV_KRONPMC_CALLS(X) \
    X(Device_Open,      U16(U16 unit)) \
    X(Device_Close,     void(U16 unit)) \
    X(Switch_Exchange,  void(U16 unit, U16 on)) \
    X(Step_Exchange,    void(U16 unit, U16 code)) \
    X(Get_StepSwitch,   U16(U16 unit, U16* value)) \
    X(Set_Unit,         U16(U16 unit, U16 on)) \
    X(Stop_Control,     U16(U16 unit, U16 axis, U16 mode)) \
    X(Get_Status,       U16(U16 unit, U16 axis, U16* flags)) \
    X(Trig_DataSet,     U16(U16 unit, U32 pitch)) \
    X(Trig_Select,      U16(U16 unit, U16 channel, U16 on, U16 source)) \
    X(Trig_Out,         U16(U16 unit)) \
    X(Sel_Pout,         void(U16 unit, U16 axis, U16 type)) \
    X(Sel_Encoder,      void(U16 unit, U16 axis, U16 type, U16 mode)) \
    X(Set_Slowdown,     void(U16 unit, U16 axis, U16 a, U16 b)) \
    X(Set_Limitmode,    void(U16 unit, U16 axis, U16 word)) \
    X(Get_LimitStatus,  U16(U16 unit, U16 axis, U16* word)) \
    X(Set_Exec,         U16(U16 unit, U16 axis, U16 start, U16 cnst, U16 rate, U16 range)) \
    X(Set_Exec_X,       U16(U16 unit, U16 axis, U16 start, U16 cnst, U16 rate, U16 range)) \
    X(Get_PmcStatus,    U16(U16 unit, U16 axis, U16* start, U16* cnst, U16* rate, U16* range)) \
    X(Start_Control,    U16(U16 unit, U16 axis, U16 dir, U16 mode, U32 count)) \
    X(Start_Control_X,  U16(U16 unit, U16 axis, U16 dir, U16 mode, U32 count)) \
    X(Set_Sync,         U16(U16 unit, U16 axis, U16 on)) \
    X(Hold_Off,         U16(U16 unit, U16 axis, U16 off)) \
    X(Set_AddrCounter,  U16(U16 unit, U16 axis, U32 value)) \
    X(Get_AddrCounter,  U16(U16 unit, U16 axis, U32* value))

// Set_Pattern's pattern is sixteen entries in; Get_Datas fills count entries.
#define ORV_TUSBOEM8_CALLS(X) \
    X(Device_Open,      U16(U16 unit)) \
    X(Device_Close,     void(U16 unit)) \
    X(Set_Range,        U16(U16 unit, U8 range)) \
    X(Single_Sample,    U16(U16 unit, U32 channel, U32* sample)) \
    X(Set_Pattern,      U16(U16 unit, U16 a, U32* pattern, U32 count, U16 b)) \
    X(Start_Adc,        U16(U16 unit, U32 count, U16 a, U16 b, U16 c)) \
    X(Get_Status,       U16(U16 unit, U32* rest)) \
    X(Stop_Adc,         U16(U16 unit)) \
    X(Get_Datas,        U16(U16 unit, U32 count, U32* data)) \
    X(Pio_Read,         U16(U16 unit, U8* value)) \
    X(Pio_Write,        U16(U16 unit, U8 value))

#define ORV_TUSBDIF_CALLS(X) \
    X(Device_Open,      U16(U16 unit)) \
    X(Device_Close,     void(U16 unit)) \
    X(High_Dir,         U16(U16 unit, U16 dir)) \
    X(Low_Dir,          U16(U16 unit, U16 dir)) \
    X(HighByte_Read,    U16(U16 unit, U8* value)) \
    X(LowByte_Write,    U16(U16 unit, U8 value))
// clang-format on

#define ORV_USB_TABLE_ENTRY(name, sig) std::add_pointer_t<sig> name = nullptr;
struct KronPmc {
    static constexpr const char* kPrefix = "Tusbpmc_";
    ORV_KRONPMC_CALLS(ORV_USB_TABLE_ENTRY)
};
struct TusbOem8 {
    static constexpr const char* kPrefix = "Tusboem8_";
    static constexpr int kPatternEntries = 16;
    ORV_TUSBOEM8_CALLS(ORV_USB_TABLE_ENTRY)
};
struct TusbDif {
    static constexpr const char* kPrefix = "Tusbdif_";
    ORV_TUSBDIF_CALLS(ORV_USB_TABLE_ENTRY)
};
#undef ORV_USB_TABLE_ENTRY

}  // namespace orv::usb
