/*
 * Gives the IO-handle base its default behaviour. The constructor clears the inited flag and the
 * neighbour links, and each operation answers with a fixed value: 0 for write, read, count and
 * build; -1 for configuration, command processing and keep-alive; false for the cycle step.
 */
#include "link/baseiohandle.h"

TBaseiohandle_class::TBaseiohandle_class() {
    TBaseiohandle_class::initself();
}

QString TBaseiohandle_class::GetIOStateStr() {
    return QString();
}

void TBaseiohandle_class::SetOnIOHandleCfgChanged(TIOHandleCfgChangedEvent event) {
    FOnIOHandleCfgChanged = std::move(event);
}

void TBaseiohandle_class::initself() {
    FInited = false;
    DownLinkObject = nullptr;
    UPLinkObject = nullptr;
    SubObject = nullptr;
}

int TBaseiohandle_class::ConfigIOHandleParam(void*, int, void*, int) {
    return -1;
}
int TBaseiohandle_class::IOWrite(const QByteArray&, int) {
    return 0;
}
int TBaseiohandle_class::IORead(QByteArray&, int) {
    return 0;
}
int TBaseiohandle_class::IOInCount(QByteArray&) {
    return 0;
}
bool TBaseiohandle_class::IOCyProcess() {
    return false;
}
int TBaseiohandle_class::BuildCmd(int, QString&, int&) {
    return 0;
}
int TBaseiohandle_class::ProcessCmd(int, const QString&, QString&, TGENRes&) {
    return -1;
}
int TBaseiohandle_class::GetKeepAlivedata(QString&) {
    return -1;
}
