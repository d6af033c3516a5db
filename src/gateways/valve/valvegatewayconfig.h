#pragma once
// The valve group control module's configuration record and its name=value text.

#include <array>
#include <cstdint>
#include <span>

#include <QString>
#include <QStringList>

#include "link/modulelinksettings.h"

struct ValveGatewayConfig : ModuleLinkSettings {
    QString serverListIp;  // carried
    int serverListPort = 0;
    int commTimeoutMs = 0;    // ms: connect and read time-out of every exchange with the gateway
    int retryIntervalMs = 0;  // ms: pause after a failed connect and after a pass without valves
    int commProt = 0;
    int encryptMode = 0;
    QString description;  // the module's display name
    QString dbType;
    QString gatewayHost;  // host name or IPv4 address of the valve gateway
    int gatewayPort = 0;
    int pollIntervalMs = 0;  // ms after each complete poll pass
    QString dbUser;
    QString dbPassword;
    QString dbName;
    int dbIsolation = 0;
    int dbResetThreshold = 1000;
};

// The configuration's keys in the order they are written.
std::span<const CfgRow<ValveGatewayConfig>> ValveGatewayCfgTable();

// Reads the configuration lines into info. Stops with false at the first required key that
// is missing or not a whole number; the fields read after it keep their values. A missing or
// non-numeric queryinv is a conversion error: false, and conversionError gets its text. defaultKey
// is the key an empty or invalid key text gives.
bool ParseValveGatewayConfig(const QStringList& lines, ValveGatewayConfig& info,
                             const std::array<uint8_t, 8>& defaultKey,
                             QString* conversionError = nullptr);
// Writes info into the lines in the table's order: a key present keeps its line, a
// missing one is appended, other lines stay as they are. IMGINDEX is not written.
void WriteValveGatewayConfig(const ValveGatewayConfig& info, QStringList& lines);

// Text of a conversion error: value is not a whole number.
QString IntConvertErrorText(const QString& value);

// The inputs of the configuration dialog; the defaults are what a new module shows.
struct ValveGatewayDialogInputs {
    QString gatewayHost;
    int gatewayPort = 502;
    int commTimeoutMs = 1000;
    int retryIntervalMs = 1000;
    int pollIntervalMs = 1000;
    QString description = QStringLiteral("阀门群控网关说明");
    QString dbUser;  // hidden in the dialog, still loaded and saved
    QString dbPassword;
    QString dbName;
};
ValveGatewayDialogInputs ValveGatewayDialogLoad(const ValveGatewayConfig& info);
// What the dialog saves: Mainid and Parentid of the loaded record, the inputs, and every
// other field zero or empty (the key text empty, which reads back as the default key).
ValveGatewayConfig ValveGatewayDialogSave(const ValveGatewayConfig& loaded,
                                          const ValveGatewayDialogInputs& inputs);
// The lines the dialog writes back: lines with the saved record's keys set.
void WriteValveGatewayDialogConfig(const ValveGatewayConfig& saved, QStringList& lines);

// Time-outs as the exchanges use them: a configured 0 or less would wait without limit,
// so it gets 1000 ms; the retry pause is at least 100 ms so that a gateway that refuses
// at once is not hammered.
int ValveGatewayCommTimeout(const ValveGatewayConfig& info);
int ValveGatewayRetryInterval(const ValveGatewayConfig& info);
