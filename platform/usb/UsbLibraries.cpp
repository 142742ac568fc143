/*
 * Hands the drivers their vendor call tables and decides at each request whether these come from
 * simulation or from a shared library loaded with dlopen. Simulated tables are built once from the
 * call lists. Each entry widens its scalar arguments to int64_t, sends them by function name
 * through UsbPort::Invoke, and on status 0 writes the answers back through the pointer arguments
 * in order. The answering port is looked up again at every call, first the in-process port and
 * then the socket path, under the mutex of the shared State that also holds the orv.ini settings.
 * Loaded tables are cached per library path and never unloaded.
 */
#include "UsbLibraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "UsbSocket.h"

namespace orv::usb {

namespace {

// Settings and ports shared by all callers; every use below reads or writes them under mutex.
struct State {
    std::mutex mutex;
    std::shared_ptr<UsbPort> inProcess;
    std::string simSocket;
    std::map<std::string, std::string> libraryPaths;  // orv.ini key -> path
    // One port per socket path, created on first use and reused afterwards.
    std::map<std::string, std::shared_ptr<UsbPort>> sockets;
};

State& St() {
    static State s;
    return s;
}

// An unset or empty variable falls back, so ORV_USB_SIM set to an empty string does not disable a
// configured socket.
std::string EnvOr(const char* env, const std::string& fallback) {
    if (const char* v = std::getenv(env); v != nullptr && *v != '\0') return v;
    return fallback;
}

std::string SimSocketPath() {
    std::lock_guard<std::mutex> lock(St().mutex);
    return EnvOr(kSimSocketEnv, St().simSocket);
}

// The port behind the simulated tables at the moment of a call.
std::shared_ptr<UsbPort> SimPort() {
    // The path is read before taking the lock because SimSocketPath takes the same non-recursive
    // mutex; locking first would deadlock.
    const std::string path = SimSocketPath();
    std::lock_guard<std::mutex> lock(St().mutex);
    // An in-process port wins over any socket path.
    if (St().inProcess) return St().inProcess;
    if (path.empty()) return nullptr;
    auto& p = St().sockets[path];
    if (!p) p = MakeSocketUsbPort(path);
    return p;
}

// The inner scope releases the lock before SimSocketPath locks it again.
bool UsingSimulation() {
    {
        std::lock_guard<std::mutex> lock(St().mutex);
        if (St().inProcess) return true;
    }
    return !SimSocketPath().empty();
}

// kNoLibrary when no port stands behind the simulation, for example after the in-process port was
// cleared and no socket is set.
int32_t InvokeSim(const char* name, const std::vector<int64_t>& in, std::vector<int64_t>& out) {
    auto port = SimPort();
    if (!port) return kNoLibrary;
    return port->Invoke(name, in, out);
}

// ---- simulated tables: every call marshalled to the port ------------------

template <size_t N>
struct Name {
    char text[N];
    // Holds a string literal, terminator included, as a structural value so it can be a template
    // argument.
    constexpr Name(const char (&s)[N]) {
        for (size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};

// Scalar arguments are sent in order; pointer arguments are not sent but counted as results to
// receive.
template <class T>
void PutIn(std::vector<int64_t>& in, size_t& outs, T v) {
    if constexpr (std::is_pointer_v<T>)
        ++outs;
    else
        in.push_back(static_cast<int64_t>(v));
}

// Writes the next result into each pointer argument in argument order and skips scalars. Example:
// Get_PmcStatus(unit, axis, &s, &c, &r, &g) sends {unit, axis} and reads out[0..3] into s, c, r,
// g.
template <class T>
void TakeOut(const std::vector<int64_t>& out, size_t& i, T v) {
    if constexpr (std::is_pointer_v<T>) *v = static_cast<std::remove_pointer_t<T>>(out[i++]);
}

template <Name N, class Sig>
struct SimCall;
template <Name N, class R, class... A>
struct SimCall<N, R(A...)> {
    // Wraps one call as a plain function with the exact signature of the table entry, so drivers
    // call simulated and loaded tables alike.
    static R Fn(A... a) {
        std::vector<int64_t> in;
        size_t outs = 0;
        (PutIn(in, outs, a), ...);
        // The result vector is sized to the number of pointer arguments before the call; the port
        // fills it.
        std::vector<int64_t> out(outs);
        const int32_t status = InvokeSim(N.text, in, out);
        // Pointer targets are left untouched when the unit answers non-zero.
        if (status == 0) {
            size_t i = 0;
            (TakeOut(out, i, a), ...);
        }
        // For a void call the status is dropped.
        if constexpr (!std::is_void_v<R>) return static_cast<R>(status);
    }
};

// Written by hand because pattern is an input, which the generic wrapper would treat as one
// result. It sends unit, a, the sixteen pattern entries, count and b, twenty values in all, and
// expects nothing back.
U16 SimSetPattern(U16 unit, U16 a, U32* pattern, U32 count, U16 b) {
    std::vector<int64_t> in{unit, a};
    for (int i = 0; i < TusbOem8::kPatternEntries; ++i)
        in.push_back(pattern[i]);
    in.push_back(count);
    in.push_back(b);
    std::vector<int64_t> out;
    return static_cast<U16>(InvokeSim("Tusboem8_Set_Pattern", in, out));
}

// Also by hand, since data receives count values rather than one: with count 3 the port fills
// three entries, and data[0..2] get them on status 0.
U16 SimGetDatas(U16 unit, U32 count, U32* data) {
    // A negative count is refused before a vector of that size is built.
    if (count < 0) return static_cast<U16>(kSimBadArg);
    std::vector<int64_t> out(static_cast<size_t>(count));
    const int32_t status = InvokeSim("Tusboem8_Get_Datas", {unit, count}, out);
    if (status == 0)
        for (size_t i = 0; i < out.size(); ++i)
            data[i] = static_cast<U32>(out[i]);
    return static_cast<U16>(status);
}

// Adjacent literals join, so Device_Open under ORV_SIM_PMC is named "Tusbpmc_Device_Open", the
// same name the loaded library exports.
#define ORV_SIM_ENTRY(prefix, name, sig) t.name = &SimCall<Name(prefix #name), sig>::Fn;
#define ORV_SIM_PMC(name, sig) ORV_SIM_ENTRY("Tusbpmc_", name, sig)
#define ORV_SIM_OEM8(name, sig) ORV_SIM_ENTRY("Tusboem8_", name, sig)
#define ORV_SIM_DIF(name, sig) ORV_SIM_ENTRY("Tusbdif_", name, sig)

const KronPmc& SimKronPmc() {
    // Built once on first call; the same table is returned each time and stays valid for the
    // program's life.
    static const KronPmc table = [] {
        KronPmc t;
        ORV_KRONPMC_CALLS(ORV_SIM_PMC)
        return t;
    }();
    return table;
}
const TusbOem8& SimTusbOem8() {
    static const TusbOem8 table = [] {
        TusbOem8 t;
        ORV_TUSBOEM8_CALLS(ORV_SIM_OEM8)
        t.Set_Pattern = &SimSetPattern;
        t.Get_Datas = &SimGetDatas;
        return t;
    }();
    return table;
}
const TusbDif& SimTusbDif() {
    static const TusbDif table = [] {
        TusbDif t;
        ORV_TUSBDIF_CALLS(ORV_SIM_DIF)
        return t;
    }();
    return table;
}

// ---- loaded libraries ---------------------------------------------------------

// Loaded tables stay for the life of the program: the drivers hold their
// function pointers.
template <class T>
const T* LoadTable(const std::string& path, std::string& why,
                   void (*fill)(T&, void*, std::string&)) {
    // The cache and its lock belong to one table type, so the three libraries are cached
    // independently.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<T>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = loaded.find(path); it != loaded.end()) return it->second.get();
    // Clears any earlier loader error so the message read after a failure belongs to this call.
    dlerror();
    // RTLD_NOW resolves every symbol at load, so missing dependencies fail here instead of at a
    // later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        why = path + " を読み込めません。" + (e ? std::string(" (") + e + ")" : std::string());
        return nullptr;
    }
    auto table = std::make_unique<T>();
    std::string missing;
    fill(*table, handle, missing);
    // A missing symbol closes the handle and caches nothing, so a later request tries the file
    // again.
    if (!missing.empty()) {
        why = missing;
        dlclose(handle);
        return nullptr;
    }
    // Only a complete table is kept, and its handle is never closed, because drivers hold its
    // function pointers.
    return (loaded[path] = std::move(table)).get();
}

void* Symbol(void* handle, const std::string& name, std::string& missing) {
    // After the first missing symbol the rest are skipped, so why names only the first.
    if (!missing.empty()) return nullptr;
    dlerror();
    void* p = dlsym(handle, name.c_str());
    if (!p) {
        const char* e = dlerror();
        missing =
            "関数 " + name + " がありません。" + (e ? std::string(" (") + e + ")" : std::string());
    }
    return p;
}

// Looks up prefix plus call name, e.g. "Tusbdif_" + "Low_Dir", and casts the result to the entry's
// exact pointer type.
#define ORV_DL_ENTRY(name, sig) \
    t.name = reinterpret_cast<decltype(t.name)>(Symbol(h, std::string(t.kPrefix) + #name, missing));

void FillKronPmc(KronPmc& t, void* h, std::string& missing) {
    ORV_KRONPMC_CALLS(ORV_DL_ENTRY)
}
void FillTusbOem8(TusbOem8& t, void* h, std::string& missing) {
    ORV_TUSBOEM8_CALLS(ORV_DL_ENTRY)
}
void FillTusbDif(TusbDif& t, void* h, std::string& missing){ORV_TUSBDIF_CALLS(ORV_DL_ENTRY)}

std::string LibraryPath(const char* key, const char* env) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(St().mutex);
        // operator[] adds an empty entry for an unset key; UsbSettings skips empty values, so that
        // entry is never written back.
        path = St().libraryPaths[key];
    }
    return EnvOr(env, path);
}

template <class T>
const T* Calls(const T& sim, const char* key, const char* env, std::string& why,
               const T* (*load)(const std::string&, std::string&)) {
    // Simulation is decided at request time: a table handed out here keeps routing through
    // SimPort, and it answers kNoLibrary if simulation is later switched off.
    if (UsingSimulation()) return &sim;
    const std::string path = LibraryPath(key, env);
    // With no path from the environment or orv.ini nothing is loaded, and why names the missing
    // key.
    if (path.empty()) {
        why = std::string("orv.ini の ") + key + " が設定されていません。";
        return nullptr;
    }
    return load(path, why);
}

}  // namespace

bool IsUsbSettingKey(const std::string& key) {
    return key == kSimSocketKey || key == kKronPmcKey || key == kTusbOem8Key || key == kTusbDifKey;
}

// An empty value is stored as given; it then counts as not configured.
bool SetUsbSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(St().mutex);
    if (key == kSimSocketKey) {
        St().simSocket = value;
        return true;
    }
    if (key == kKronPmcKey || key == kTusbOem8Key || key == kTusbDifKey) {
        St().libraryPaths[key] = value;
        return true;
    }
    return false;
}

// The order is the socket first, then the three libraries as listed here.
std::vector<std::pair<std::string, std::string>> UsbSettings() {
    std::lock_guard<std::mutex> lock(St().mutex);
    std::vector<std::pair<std::string, std::string>> out;
    if (!St().simSocket.empty()) out.emplace_back(kSimSocketKey, St().simSocket);
    for (const char* key : {kKronPmcKey, kTusbOem8Key, kTusbDifKey}) {
        const auto it = St().libraryPaths.find(key);
        if (it != St().libraryPaths.end() && !it->second.empty()) out.emplace_back(key, it->second);
    }
    return out;
}

// Takes precedence over the socket at every call; nullptr hands control back to the settings.
void SetInProcessUsbPort(std::shared_ptr<UsbPort> port) {
    std::lock_guard<std::mutex> lock(St().mutex);
    St().inProcess = std::move(port);
}

const KronPmc* LoadKronPmcLibrary(const std::string& path, std::string& why) {
    return LoadTable<KronPmc>(path, why, &FillKronPmc);
}
const TusbOem8* LoadTusbOem8Library(const std::string& path, std::string& why) {
    return LoadTable<TusbOem8>(path, why, &FillTusbOem8);
}
const TusbDif* LoadTusbDifLibrary(const std::string& path, std::string& why) {
    return LoadTable<TusbDif>(path, why, &FillTusbDif);
}

std::string UnitOutsideRange(int32_t unit) {
    return " (USB_ID " + std::to_string(unit) + " は0～15の範囲外です。)";
}

// The environment variable named here is checked before the orv.ini key.
const KronPmc* KronPmcCalls(std::string& why) {
    return Calls(SimKronPmc(), kKronPmcKey, "ORV_KRONPMC_LIBRARY", why, &LoadKronPmcLibrary);
}
const TusbOem8* TusbOem8Calls(std::string& why) {
    return Calls(SimTusbOem8(), kTusbOem8Key, "ORV_TUSBOEM8_LIBRARY", why, &LoadTusbOem8Library);
}
const TusbDif* TusbDifCalls(std::string& why) {
    return Calls(SimTusbDif(), kTusbDifKey, "ORV_TUSBDIF_LIBRARY", why, &LoadTusbDifLibrary);
}

}  // namespace orv::usb
