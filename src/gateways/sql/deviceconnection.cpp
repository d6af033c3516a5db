/*
 * Does the database and file work of one SQL-gateway device connection. Registry reads and writes
 * go through mainDb_, which OpenOnThisThread opens lazily on the calling thread. A failure
 * releases the handle, so the next call reconnects. Writes that must stay whole run through
 * InTransaction, which makes up to three attempts, each with a fresh handle. Registry state is
 * read as an immutable snapshot from state() and changed only by updateState's copy and swap. The
 * log writers check dbLock and Deleted on that snapshot before writing. releaseThreadResources
 * drops every handle and the shared text file at the end.
 */
#include "gateways/sql/deviceconnection.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "platform/db/dbquery.h"
#include "platform/net/tcpconnection.h"

namespace {
// Column sizes of the waiting table: longer values would make the insert fail.
constexpr int kNameSize = 50;

// SQL text and parameter names in this file all pass through here as UTF-8.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

void OpenOnThisThread(platform::DbConnection& c) {
    if (!c.hasHandleOnThisThread()) c.connect();
}

namespace {
// Two connections of a device may write its row at once; the loser of an update conflict
// tries again.
constexpr int kWriteTries = 3;

// Runs a write in a transaction of the calling thread's handle; an error rolls back. With
// rethrow the last error is raised, else false.
template <class F>
bool InTransaction(platform::DbConnection& c, F work, bool rethrow = false) {
    // Each attempt reruns the whole of work, so work must be fit to run again. With kWriteTries 3,
    // the first two failures go round again and the third rethrows or returns false.
    for (int attempt = 1;; ++attempt) {
        try {
            OpenOnThisThread(c);
            c.startTransaction();
            work();
            c.commit();
            return true;
        } catch (const std::exception&) {
            try {
                // Rollback errors are swallowed so that the work's own error is the one raised.
                c.rollback();
            } catch (const std::exception&) {
            }
            // A handle that failed is opened afresh next time: the database may have gone
            // away.
            c.releaseThisThread();
            if (attempt < kWriteTries) continue;
            if (rethrow) throw;
            return false;
        }
    }
}
}  // namespace

QString DevTextFilePath(const QString& folder, const QString& uid) {
    if (folder.isEmpty() || uid.isEmpty()) return QString();
    if (uid.contains(QLatin1Char('/')) || uid.contains(QLatin1Char('\\')) ||
        uid.contains(QStringLiteral("..")) || uid.contains(QChar(0)) ||
        uid.contains(QLatin1Char(':')))
        return QString();
    const QDir dir(folder);
    // For example, folder "logs" and uid "A1" give the absolute path of logs/A1.txt.
    QString path = dir.absoluteFilePath(uid + QStringLiteral(".txt"));
    // The file must sit directly in the folder, whatever the name holds.
    if (QFileInfo(path).absolutePath() != QDir::cleanPath(dir.absolutePath())) return QString();
    return path;
}

DeviceConnection::DeviceConnection(const SqlGatewayConfig& cfg, const platform::DbSettings& mainDb,
                                   int port, const QString& peerText)
    : cliDidavInfo(cfg),
      localPort(port),
      peer(peerText),
      state_(std::make_shared<DeviceConnectionState>()) {
    // The four command connections take the same module settings, so each command kind has a
    // connection of its own.
    mainDb_.setSettings(mainDb);
    const platform::DbSettings sql = DidavDbSettings(cfg);
    cliSqlconnect.setSettings(sql);
    insConn.setSettings(sql);
    targetDb.setSettings(sql);
    esqlFDConnection.setSettings(sql);
}

DeviceConnection::~DeviceConnection() = default;

std::shared_ptr<const DeviceConnectionState> DeviceConnection::state() const {
    // Only the pointer is read under the lock; the record is never changed after the swap, so
    // callers read it without one.
    std::lock_guard g(lock_);
    return state_;
}

void DeviceConnection::cancel() {
    // Deleted stops the later writes of logOk and the CONNCNT updates; logError then only records
    // the text in memory.
    updateState([](DeviceConnectionState& s) {
        s.itemstate = DevItemState::Deleted;
        s.wrState.clear();
        s.wrStateOk.clear();
        s.gitemuid.clear();
    });
}

void DeviceConnection::execOnLog(platform::DbQuery& q) {
    try {
        OpenOnThisThread(mainDb_);
        q.exec();
    } catch (const platform::DbError&) {
        // The next use opens a fresh handle: a database that went away is found again.
        mainDb_.releaseThisThread();
        throw;
    }
}

void DeviceConnection::selectRegistration(platform::DbQuery& q, const char* columns,
                                          const QString& uid) {
    q.setSql(S("select ") + S(columns) +
             S(" from REROR_UID where uid=:uid and ATSRVPORT=:ATSRVPORT and parentid=:parentid"));
    q.setParam(S("uid"), uid);
    q.setParam(S("ATSRVPORT"), localPort);
    q.setParam(S("parentid"), cliDidavInfo.mainid);
    execOnLog(q);
}

bool DeviceConnection::checkRegistration(const QString& uid) {
    // Setting Normal first means a connection checked again after cancel writes once more.
    updateState([](DeviceConnectionState& s) { s.itemstate = DevItemState::Normal; });
    platform::DbQuery q(&mainDb_);
    selectRegistration(q, "count(*)", uid);
    // count(*) always gives one row; a count of 0 or of a duplicate registration both answer
    // false.
    return q.rowCount() == 1 && q.row(0).value(0).toLongLong() == 1;
}

void DeviceConnection::loadSettings(const QString& uid) {
    platform::DbQuery q(&mainDb_);
    selectRegistration(q, "*", uid);
    // Without a row the fields keep their earlier values, at first 0, 3000 and empty.
    if (q.rowCount() < 1) return;
    dataTable = q.value(0, S("DBTABLE")).toString();
    txtStore = q.value(0, S("WRTXT")).toInt();
    txtSplitLines = q.value(0, S("SPLTXTLINE")).toInt();
    txtDir = q.value(0, S("TXTDIR")).toString();
    const qint64 id = q.value(0, S("MAINID")).toLongLong();
    updateState([id](DeviceConnectionState& s) { s.mainid = id; });
}

void DeviceConnection::recordWaiting(const QString& uid, const QByteArray& body) {
    QString name;
    // The name starts one character past "devid" and runs to the next ';'. For example,
    // "devid=PUMP7;" gives at 0, from 6 and end 11, so "PUMP7" is decoded with codePage and cut to
    // 50 characters. Without a ';' the name stays empty.
    const qsizetype at = body.indexOf("devid");
    if (at >= 0) {
        const qsizetype from = at + 5 + 1;
        const qsizetype end = body.indexOf(';', from);
        if (end >= 0)
            name = SqlgwDecode(body.mid(from, end - from), cliDidavInfo.codePage).left(kNameSize);
    }
    platform::DbQuery q(&mainDb_);
    q.setSql(
        S("select count(*) from reror_unreguid where uid=:uid and parentid=:parentid and "
          "ATSRVPORT=:ATSRVPORT"));
    q.setParam(S("uid"), uid);
    q.setParam(S("parentid"), cliDidavInfo.mainid);
    q.setParam(S("ATSRVPORT"), localPort);
    execOnLog(q);
    const QDateTime now = QDateTime::currentDateTime();
    // An existing waiting row is only refreshed with time, peer and name.
    if (q.rowCount() == 1 && q.row(0).value(0).toLongLong() > 0) {
        // A failed refresh is ignored: the row is there already.
        InTransaction(mainDb_, [&] {
            platform::DbQuery u(&mainDb_);
            u.setSql(
                S(" update reror_unreguid  set lastupdate = :lastupdate, lastip = :lastip, "
                  "updevname = :updevname where uid=:uid"));
            u.setParam(S("lastupdate"), now);
            u.setParam(S("lastip"), peer);
            u.setParam(S("updevname"), name);
            u.setParam(S("uid"), uid);
            u.exec();
        });
        return;
    }
    // The list of devices waiting for approval has a bound a flood of made-up UIDs meets.
    platform::DbQuery all(&mainDb_);
    all.setSql(S("select count(*) from reror_unreguid where parentid=:parentid"));
    all.setParam(S("parentid"), cliDidavInfo.mainid);
    execOnLog(all);
    // The bound counts this gateway's waiting rows over all ports. For example, with unregmaxrows
    // 100 and 100 rows, a new UID is not recorded and no error is raised.
    if (all.rowCount() == 1 && all.row(0).value(0).toLongLong() >= cliDidavInfo.unregmaxrows)
        return;
    platform::DbQuery ins(&mainDb_);
    ins.setSql(
        S("insert into reror_unreguid (parentid, uid, lastupdate,lastip, updevname,ATSRVPORT) "
          "values (:parentid, :uid,:lastupdate, :lastip, :updevname,:ATSRVPORT)"));
    ins.setParam(S("parentid"), cliDidavInfo.mainid);
    ins.setParam(S("uid"), uid);
    ins.setParam(S("lastupdate"), now);
    ins.setParam(S("lastip"), peer);
    ins.setParam(S("updevname"), name);
    ins.setParam(S("ATSRVPORT"), localPort);
    execOnLog(ins);  // closes the connection
}

void DeviceConnection::releaseMainDb() {
    mainDb_.releaseThisThread();
}

void DeviceConnection::updateConnCount(const QString& sql, const QString& uid) {
    const auto st = state();
    // Both checks use one snapshot, so a cancel in between cannot split them.
    if (!st->dbLock || st->itemstate == DevItemState::Deleted) return;
    InTransaction(mainDb_, [&] {
        platform::DbQuery q(&mainDb_);
        q.setSql(sql);
        q.setParam(S("parentid"), cliDidavInfo.mainid);
        q.setParam(S("uid"), uid);
        q.exec();
    });
}

void DeviceConnection::logIncConnCount(const QString& uid) {
    updateConnCount(S("update reror_uid set CONNCNT = CONNCNT+1 where parentid=:parentid and "
                      "uid=:uid "),
                    uid);
}

void DeviceConnection::logDecConnCount(const QString& uid) {
    // One statement reads and lowers the count, so two connections closing at once never
    // take it below 0.
    updateConnCount(S("update reror_uid set CONNCNT = CONNCNT-1 where parentid=:parentid and "
                      "uid=:uid and CONNCNT > 0"),
                    uid.toLower());
}

void DeviceConnection::logOk(const QString& uid, const QString& msgdata) {
    const auto st = state();
    // An unchanged status text costs no write. For example, a second "OK" after an "OK" that was
    // written returns here.
    if (!st->dbLock || msgdata == st->wrStateOk || st->itemstate == DevItemState::Deleted) return;
    const bool ok = InTransaction(mainDb_, [&] {
        platform::DbQuery q(&mainDb_);
        q.setSql(
            S("update reror_uid set lastupdate = :lastupdate,wrdbstate = :wrdbstate where "
              "parentid=:parentid and uid=:uid "));
        q.setParam(S("lastupdate"), QDateTime::currentDateTime());
        q.setParam(S("wrdbstate"), msgdata);
        q.setParam(S("parentid"), cliDidavInfo.mainid);
        q.setParam(S("uid"), uid);
        q.exec();
    });
    // wrStateOk changes only after a commit, so a text that failed to write is tried again the
    // next time it comes.
    if (ok) updateState([&](DeviceConnectionState& s) { s.wrStateOk = msgdata; });
}

void DeviceConnection::logError(const QString& uid, const QString& msgdata) {
    const auto st = state();
    if (!st->dbLock) return;
    // A deleted item writes nothing, but wrState still takes the text below.
    if (st->itemstate == DevItemState::Normal) {
        // One transaction: the entry replaces an older one of the same text as a whole.
        InTransaction(
            mainDb_,
            [&] {
                const QDateTime now = QDateTime::currentDateTime();
                platform::DbQuery d(&mainDb_);
                // Deleting before inserting keeps one log row per text per device, carrying the
                // newest time.
                d.setSql(
                    S("delete from reror_log where uid=:uid and parentid=:parentid and "
                      "msgdata=:msgdata"));
                d.setParam(S("uid"), uid);
                d.setParam(S("parentid"), cliDidavInfo.mainid);
                d.setParam(S("msgdata"), msgdata);
                d.exec();
                platform::DbQuery i(&mainDb_);
                i.setSql(
                    S("insert into reror_log (uid, uploaddatetime, msgdata, parentid)values "
                      "(:uid, :uploaddatetime, :msgdata, :parentid)"));
                i.setParam(S("uid"), uid);
                i.setParam(S("uploaddatetime"), now);
                i.setParam(S("msgdata"), msgdata);
                i.setParam(S("parentid"), cliDidavInfo.mainid);
                i.exec();
                platform::DbQuery u(&mainDb_);
                u.setSql(
                    S("update reror_uid set lastupdate = :lastupdate,wrdbstate = "
                      ":wrdbstate where parentid=:parentid and uid=:uid "));
                u.setParam(S("lastupdate"), now);
                u.setParam(S("wrdbstate"), msgdata);
                u.setParam(S("parentid"), cliDidavInfo.mainid);
                u.setParam(S("uid"), uid);
                u.exec();
            },
            true);
    }
    updateState([&](DeviceConnectionState& s) { s.wrState = msgdata; });
}

void DeviceConnection::send(platform::TcpConnection& conn, QByteArrayView bytes) const {
    // Encryption applies from offset 0 with the module key; otherwise the bytes go out unchanged.
    if (cliDidavInfo.encrymode == WireEncryption::Enciphered)
        conn.write(SqlgwCipher(bytes, cliDidavInfo.slaveSerSHkey, 0));
    else
        conn.write(bytes);
}

void DeviceConnection::decipher(QByteArray& bytes, int start) const {
    if (cliDidavInfo.encrymode == WireEncryption::Enciphered)
        SqlgwCipherInPlace(bytes, cliDidavInfo.slaveSerSHkey, start);
}

void DeviceConnection::initTxtFile(const QString& uid) {
    // Once opened, the file is kept for the connection even when a later call would give another
    // path.
    if (txtFile_) return;
    txtFile = DevTextFilePath(txtDir, uid);
    // An empty path, from an empty folder or a refused UID, leaves the file closed, and
    // appendTxtLine then does nothing.
    if (txtFile.isEmpty()) return;
    const int port = localPort;
    txtFile_ = TextFileShare::process().acquire(
        txtFile, qint64(cliDidavInfo.txtrotmb) * 1024 * 1024, cliDidavInfo.txtrotcnt,
        [port](const QString& text) {
            qWarning("%s",
                     qUtf8Printable(QStringLiteral("SQL数据库网关(端口%1): ").arg(port) + text));
        });
}

void DeviceConnection::appendTxtLine(const QByteArray& line) {
    // Each line gets a CRLF ending.
    if (txtFile_) txtFile_->append(line + "\r\n");
}

void DeviceConnection::releaseThreadResources() {
    mainDb_.releaseThisThread();
    // Statements prepared on cliSqlconnect are dropped before that connection's handle is
    // released.
    stmtCache.clear();
    cliSqlconnect.releaseThisThread();
    insConn.releaseThisThread();
    targetDb.releaseThisThread();
    esqlFDConnection.releaseThisThread();
    // Only this connection's share of the file is dropped; other connections on the same path keep
    // theirs.
    txtFile_.reset();
}
