#include "platform/db/fbtransaction.h"

#include <atomic>
#include <cstdarg>
#include <unordered_map>
#include <vector>

#include <dlfcn.h>
#include <ibase.h>

namespace platform::fbtx {
namespace {
thread_local std::unordered_map<unsigned, QByteArray> gThreadParams;
std::atomic<unsigned long long> gSubstituted{0};

// What isc_start_multiple reads: one entry per database of the transaction.
struct Teb {
    isc_db_handle* database;
    int tpbLength;
    const char* tpb;
};

using StartTransaction = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, ...);
using StartMultiple = ISC_STATUS (*)(ISC_STATUS*, isc_tr_handle*, short, void*);

// The client library's own entry points. The driver has loaded the library by the time it
// starts a transaction, so it is found without loading anything.
void* Client() {
    static void* const kLib = [] {
        void* h = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD);
        return h ? h : dlopen("libfbclient.so.2", RTLD_NOW);
    }();
    return kLib;
}
template <typename F>
F Real(const char* name) {
    void* lib = Client();
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// The registered block of a database handle, or null.
const QByteArray* ParamsFor(const isc_db_handle* db) {
    if (!db) return nullptr;
    auto it = gThreadParams.find(*db);
    return it == gThreadParams.end() ? nullptr : &it->second;
}

ISC_STATUS Unavailable(ISC_STATUS* status) {
    if (status) {
        status[0] = isc_arg_gds;
        status[1] = isc_unavailable;
        status[2] = isc_arg_end;
    }
    return isc_unavailable;
}
}  // namespace

void SetParams(unsigned nativeHandle, const QByteArray& tpb) {
    if (tpb.isEmpty())
        gThreadParams.erase(nativeHandle);
    else
        gThreadParams[nativeHandle] = tpb;
}

void Forget(unsigned nativeHandle) {
    gThreadParams.erase(nativeHandle);
}

unsigned long long Substituted() {
    return gSubstituted.load();
}

}  // namespace platform::fbtx

// Exported from the program under the client library's own name (see the link option in
// src/platform/CMakeLists.txt), so that the driver's call binds here before the library.
extern "C" ISC_STATUS ISC_EXPORT_VARARG
isc_start_transaction(  // NOLINT(readability-identifier-naming)
    ISC_STATUS* status, isc_tr_handle* tr, short count, ...) {
    using namespace platform::fbtx;
    std::vector<Teb> tebs(count > 0 ? size_t(count) : 0);
    va_list args;
    // count is a short because the client library declares it so; gcc and clang take the
    // argument area from the call frame, not from count's type.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, count);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    for (Teb& t : tebs) {
        t.database = va_arg(args, isc_db_handle*);
        t.tpbLength = va_arg(args, int);
        t.tpb = va_arg(args, const char*);
    }
    va_end(args);
    for (Teb& t : tebs) {
        if (t.tpbLength != 0) continue;
        if (const QByteArray* p = ParamsFor(t.database)) {
            t.tpb = p->constData();
            t.tpbLength = int(p->size());
            ++gSubstituted;
        }
    }
    if (tebs.size() == 1) {
        static const auto kStart = Real<StartTransaction>("isc_start_transaction");
        if (!kStart) return Unavailable(status);
        return kStart(status, tr, 1, tebs[0].database, tebs[0].tpbLength, tebs[0].tpb);
    }
    static const auto kMultiple = Real<StartMultiple>("isc_start_multiple");
    if (!kMultiple) return Unavailable(status);
    return kMultiple(status, tr, count, tebs.data());
}
