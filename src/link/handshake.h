#pragma once
// The challenge handshake that opens a device connection, its 8-byte keys as configurations
// store them, and the hexadecimal text they are kept in.

#include <array>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "link/connectionend.h"

namespace platform {
class TcpConnection;
}

QString BytesToHex(QByteArrayView bytes);
// False for an odd length (out empty) or a non-hex pair (pairs before it converted,
// the rest 0).
bool HexToBytes(const QString& text, QByteArray& out);
QByteArray RandomBytes(int count);

// An 8-byte handshake key as a configuration stores it: 16 upper-case hexadecimal digits.
QString HandshakeKeyText(const std::array<uint8_t, 8>& key);
// A configuration's key text: empty or not hexadecimal gives def; otherwise the bytes fill
// the key from its first byte, at most 8, and the other bytes keep their values.
void HandshakeKeyFromCfgText(const QString& text, std::array<uint8_t, 8>& key,
                             const std::array<uint8_t, 8>& def);
// A key typed in a form: exactly 16 characters, two digits a byte; a pair that is not
// hexadecimal ends the conversion and leaves the remaining bytes 0. False for another length.
bool HandshakeKeyFromFormText(const QString& text, std::array<uint8_t, 8>& key);
// The key a gateway configuration without a valid key gets (the settings' [SerCfg] sershkey),
// one for every module type. Set at start-up; read from any thread.
void SetDefaultHandshakeKey(const std::array<uint8_t, 8>& key);
std::array<uint8_t, 8> DefaultHandshakeKey();
QByteArray XorWithKey(QByteArrayView data, QByteArrayView key);
bool SameBytes(QByteArrayView a, QByteArrayView b);

// The device's answer to the challenge: the challenge XORed with the key (XorWithKey),
// same length.
bool HandshakeAnswerOk(QByteArrayView challenge, QByteArrayView answer, QByteArrayView key);

// Challenge handshake on a fresh device connection; 0 on success.
// Throws FrameError("Ser Sh False") on a wrong answer, ReadTimeout when none comes.
int ServerHandshake(platform::TcpConnection& conn, int handshakeTimeoutMs, QByteArrayView key);
