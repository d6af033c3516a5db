#pragma once
// The endpoint and handshake settings every module type's configuration has, and the table
// row of the handshake key.

#include <array>
#include <cstdint>

#include "common/cfgtable.h"
#include "link/handshake.h"

struct ModuleLinkSettings {
    int Mainid = 0;
    int Parentid = 0;
    int Mastertmo = 0;
    int MastertmoCntDisc = 50;
    int MasterRTUPort = 9696;
    int WorkState = -1;  // not stored: -1 after a read
    int Imgindex = 1;    // read, never written
    int TransMode = 0;
    int SlaveSersh = 1;
    std::array<uint8_t, 8> SlaveSerSHkey{};
    int SlaveSershtmo = 1000;
};

namespace modulelink_detail {

template <class Config>
bool readKey(const QStringList& lines, const CfgRow<Config>& row, Config& info,
             const CfgReadContext& context) {
    // A text of more than 16 digits gives its first 8 bytes.
    HandshakeKeyFromCfgText(CfgText(lines, row.key), info.SlaveSerSHkey, context.defaultKey);
    return true;
}

template <class Config>
void writeKey(const Config& info, const CfgRow<Config>& row, QStringList& lines) {
    CfgSetText(lines, row.key, HandshakeKeyText(info.SlaveSerSHkey));
}

}  // namespace modulelink_detail

// SlaveSershKey: 16 hexadecimal digits; the context's default key when empty or invalid.
template <class Config>
constexpr CfgRow<Config> CfgHandshakeKey() {
    return {"SlaveSershKey", &modulelink_detail::readKey<Config>,
            &modulelink_detail::writeKey<Config>};
}
