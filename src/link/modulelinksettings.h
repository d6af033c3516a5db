#pragma once
// The endpoint and handshake settings every module type's configuration has, and the table
// row of the handshake key.

#include <array>
#include <cstdint>

#include "common/cfgtable.h"
#include "link/handshake.h"

struct ModuleLinkSettings {
    int mainid = 0;
    int parentid = 0;
    int mastertmo = 0;
    int mastertmoCntDisc = 50;
    int masterRtuPort = 9696;
    int workState = -1;  // not stored: -1 after a read
    int imgindex = 1;    // read, never written
    int transMode = 0;
    int slaveSersh = 1;
    std::array<uint8_t, 8> slaveSerSHkey{};
    int slaveSershtmo = 1000;
};

namespace modulelink_detail {

template <class Config>
bool ReadKey(const QStringList& lines, const CfgRow<Config>& row, Config& info,
             const CfgReadContext& context) {
    // A text of more than 16 digits gives its first 8 bytes.
    HandshakeKeyFromCfgText(CfgText(lines, row.key), info.slaveSerSHkey, context.defaultKey);
    return true;
}

template <class Config>
void WriteKey(const Config& info, const CfgRow<Config>& row, QStringList& lines) {
    CfgSetText(lines, row.key, HandshakeKeyText(info.slaveSerSHkey));
}

}  // namespace modulelink_detail

// SlaveSershKey: 16 hexadecimal digits; the context's default key when empty or invalid.
template <class Config>
constexpr CfgRow<Config> CfgHandshakeKey() {
    return {"SlaveSershKey", &modulelink_detail::ReadKey<Config>,
            &modulelink_detail::WriteKey<Config>};
}
