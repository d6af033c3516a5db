/*
 * Builds the console window and ties it to one TelnetClient. connectTo, reached from the command
 * line, from the connect button or by a direct call, clears the memo and starts the client. The
 * client's connected or connectFailed ends in finishConnect, which removes the connecting dialog
 * and emits connectFinished. Keys typed into the read-only memo reach typed and are sent as bytes.
 * Received bytes are decoded by decoder_ and laid into the memo by TelnetReceive, so the memo
 * shows only what the peer sends.
 */
#include "console/telnetwindow.h"

#include <climits>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "console/telnetterm.h"

namespace {
// The fonts the window names, then fonts of this system with the same glyphs.
QFont NamedFont(const QString& name, const QString& windowsName) {
    QFont f;
    // The font falls back through these families in order when the named ones are not installed.
    f.setFamilies({name, windowsName, QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    return f;
}
}  // namespace

// The terminal: shows only what the peer sends; typed characters go to the peer.
class TelnetMemo : public QPlainTextEdit, public TelnetMemoLines {
  public:
    explicit TelnetMemo(TelnetWindow* owner) : QPlainTextEdit(owner), owner_(owner) {
        // Read-only stops keys from editing the text, and input methods stay enabled so that
        // committed text still arrives through inputMethodEvent.
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, true);
        setUndoRedoEnabled(false);
    }

    int lineCount() const override { return lines_; }
    void appendToLastLine(const QString& text) override {
        if (text.isEmpty()) return;
        QString shown = text;
        // A line feed inside a line stays in that line; a NUL would end the text.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        shown.remove(QChar(0));
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        c.insertText(shown);
    }
    void addLine() override {
        // lines_ counts lines for TelnetReceive: the first addLine on an empty document only
        // counts the existing block, and each later one inserts a block.
        if (lines_++ == 0) return;  // the empty document has its first line
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        c.insertBlock();
    }
    void upArrow() override { moveCursor(QTextCursor::End); }

    void clearLines() {
        clear();
        lines_ = 0;
    }
    void setLines(const QString& text) {
        setPlainText(text);
        // Non-empty text counts as one line, so the next addLine starts a new block after it
        // instead of joining it.
        lines_ = text.isEmpty() ? 0 : 1;
    }
    void addWholeLine(const QString& text) {
        addLine();
        appendToLastLine(text);
    }
    void scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        // The same rule that picks the bytes to send decides the key: a key that yields no bytes,
        // such as Delete or an arrow, goes to the editor for navigation and selection only.
        if (TelnetKeyBytes(e->key(), e->text()).isEmpty()) {
            QPlainTextEdit::keyPressEvent(e);  // navigation and selection
            return;
        }
        owner_->typed(e->text(), e->key());
        e->accept();
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
        // Only committed input-method text is sent; key 0 is never Qt::Key_Delete, so the text is
        // always converted.
        if (!e->commitString().isEmpty()) owner_->typed(e->commitString(), 0);
        e->accept();
    }

  private:
    TelnetWindow* owner_;
    int lines_ = 0;
};

TelnetConnectingDialog::TelnetConnectingDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("showcntingw"));
    setWindowTitle(QStringLiteral("建立连接中。。。。"));
    // The two "%s" placeholders are filled in by setTarget.
    label1_ = new QLabel(QStringLiteral("连接到 %s:%s"), this);
    label1_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(label1_);
    setMinimumWidth(320);
}

void TelnetConnectingDialog::setTarget(const QString& host, const QString& port) {
    QString text = label1_->text();
    for (const QString& arg : {host, port}) {
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at < 0) break;
        text.replace(at, 2, arg);
    }
    label1_->setText(text);
}

TelnetWindow::TelnetWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("telnetw"));
    setWindowTitle(QStringLiteral("Telnet管理"));
    setFont(NamedFont(QStringLiteral("宋体"), QStringLiteral("SimSun")));
    client_.setConnectTimeoutMs(kConnectTimeoutMs);

    label1_ = new QLabel(QStringLiteral("Telnet"), this);
    QFont title = NamedFont(QStringLiteral("黑体"), QStringLiteral("SimHei"));
    title.setPointSize(16);
    title.setBold(true);
    label1_->setFont(title);
    label1_->setStyleSheet(QStringLiteral("color: blue;"));

    labeledEdit1_ = new QLineEdit(this);
    labeledEdit1_->setObjectName(QStringLiteral("LabeledEdit1"));
    labeledEdit1_->setMinimumWidth(160);
    spinEdit1_ = new QSpinBox(this);
    spinEdit1_->setObjectName(QStringLiteral("SpinEdit1"));
    // The full int range lets any entered number reach connectToHost, which reports a port outside
    // 0..65535 as a connect failure.
    spinEdit1_->setRange(INT_MIN, INT_MAX);
    spinEdit1_->setValue(23);
    spinEdit1_->setMinimumWidth(80);
    button2_ = new QPushButton(QStringLiteral("连接"), this);
    button2_->setObjectName(QStringLiteral("Button2"));
    button1_ = new QPushButton(QStringLiteral("关闭退出"), this);
    button1_->setObjectName(QStringLiteral("Button1"));
    connect(button2_, &QPushButton::clicked, this, &TelnetWindow::reconnect);
    connect(button1_, &QPushButton::clicked, this, &TelnetWindow::closeAndExit);

    memo1_ = new TelnetMemo(this);
    memo1_->setObjectName(QStringLiteral("Memo1"));
    QFont memoFont = NamedFont(QStringLiteral("宋体"), QStringLiteral("SimSun"));
    memoFont.setPixelSize(16);
    memo1_->setFont(memoFont);
    memo1_->setLines(
        QStringLiteral("请在<主机地址>内输入IP。<主机端口>内输入端口。然后单击连接。"));
    statusBar1_ = new QStatusBar(this);
    statusBar1_->setSizeGripEnabled(true);

    auto* inputs = new QHBoxLayout;
    auto* hostLabel = new QLabel(QStringLiteral("主机地址："), this);
    hostLabel->setBuddy(labeledEdit1_);
    auto* portLabel = new QLabel(QStringLiteral("主机端口："), this);
    portLabel->setBuddy(spinEdit1_);
    inputs->addWidget(hostLabel);
    inputs->addWidget(labeledEdit1_, 1);
    inputs->addSpacing(8);
    inputs->addWidget(portLabel);
    inputs->addWidget(spinEdit1_);
    inputs->addSpacing(8);
    inputs->addWidget(button2_);
    inputs->addWidget(button1_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addWidget(label1_);
    layout->addLayout(inputs);
    layout->addWidget(memo1_, 1);
    layout->addWidget(statusBar1_);
    resize(680, 480);

    connect(&client_, &TelnetClient::connected, this, [this] {
        // The greeting goes out before the fields are updated; a send failure becomes one memo
        // line, and the connection still counts as made.
        if (pendingGreet_) {
            QString error;
            if (!client_.send(QByteArray("a"), &error)) memo1_->addWholeLine(error);
        }
        // The fields take the values of the attempt that succeeded, so a command-line connection
        // also fills them in.
        setTelnetServerIp(pendingHost_);
        setTelnetServerPort(pendingPort_);
        finishConnect(true);
    });
    connect(&client_, &TelnetClient::connectFailed, this, [this](const QString& reason) {
        appendLine(reason);
        finishConnect(false);
    });
    connect(&client_, &TelnetClient::dataAvailable, this, &TelnetWindow::received);
}

TelnetWindow::~TelnetWindow() = default;

QPlainTextEdit* TelnetWindow::memo() const {
    return memo1_;
}

QString TelnetWindow::telnetServerIp() const {
    return labeledEdit1_->text();
}
void TelnetWindow::setTelnetServerIp(const QString& ip) {
    labeledEdit1_->setText(ip);
}
int TelnetWindow::telnetServerPort() const {
    return spinEdit1_->value();
}
void TelnetWindow::setTelnetServerPort(int port) {
    spinEdit1_->setValue(port);
}

void TelnetWindow::connectTo(const QString& host, int port, bool greet) {
    memo1_->clearLines();
    // Any earlier connection or attempt is dropped without notice before the new target is stored.
    if (client_.isConnected() || client_.isConnecting()) client_.disconnectFromHost(false);
    pendingHost_ = host;
    pendingPort_ = port;
    pendingGreet_ = greet;
    connectRunning_ = true;
    client_.connectToHost(host, port);
}

void TelnetWindow::connectAtStart(const QString& host, const QString& portText) {
    // The dialog is shown before the port is parsed and is deleted again when the port text is not
    // an integer.
    dialog_ = new TelnetConnectingDialog(this);
    dialog_->setTarget(host, portText);
    dialog_->show();
    int port = 0;
    if (!TelnetPortFromText(portText, port)) {
        delete dialog_;
        dialog_ = nullptr;
        showStartError(QStringLiteral("“%1”不是有效的整数。").arg(portText));
        return;
    }
    connectTo(host, port, true);
}

void TelnetWindow::finishConnect(bool ok) {
    connectRunning_ = false;
    // Deleting a null dialog does nothing, so a connection started by the connect button ends the
    // same way.
    delete dialog_;
    dialog_ = nullptr;
    emit connectFinished(ok);
}

void TelnetWindow::showStartError(const QString& text) {
    // open() shows the box window-modal without blocking, and WA_DeleteOnClose deletes it when it
    // is dismissed.
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("starterror"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TelnetWindow::reconnect() {
    if (client_.isConnected()) client_.disconnectFromHost(true);
    // The host and port come from the fields, and the greeting is always sent.
    connectTo(telnetServerIp(), telnetServerPort(), true);
}

void TelnetWindow::closeAndExit() {
    // After this graceful close isConnected is false, so closeEvent does not abort the socket
    // again.
    if (client_.isConnected()) client_.disconnectFromHost(true);
    close();
}

void TelnetWindow::closeEvent(QCloseEvent* e) {
    // Closing the window any other way drops the connection at once, and any dialog still showing
    // is deleted with it.
    if (client_.isConnected() || client_.isConnecting()) client_.disconnectFromHost(false);
    delete dialog_;
    dialog_ = nullptr;
    e->accept();
}

void TelnetWindow::appendLine(const QString& line) {
    memo1_->addWholeLine(line);
    memo1_->scrollToEnd();
}

void TelnetWindow::typed(const QString& text, int key) {
    // Keys typed while not connected are dropped.
    if (!client_.isConnected()) return;
    QString error;
    if (client_.send(TelnetKeyBytes(key, text), &error)) return;
    appendLine(error);
    // When sending fails, the error becomes a memo line and the typed text is inserted at the
    // memo's cursor.
    memo1_->textCursor().insertText(text);
}

void TelnetWindow::received(const QByteArray& bytes) {
    // The raw bytes become text through decoder_ before the receive rule splits them at carriage
    // returns.
    TelnetReceive(*memo1_, decoder_.decode(bytes));
    memo1_->scrollToEnd();
}
