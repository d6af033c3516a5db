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
QFont namedFont(const QString& name, const QString& windowsName) {
    QFont f;
    f.setFamilies({name, windowsName, QStringLiteral("WenQuanYi Micro Hei"),
                   QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    return f;
}
}  // namespace

// The terminal: shows only what the peer sends; typed characters go to the peer.
class TelnetMemo : public QPlainTextEdit, public TelnetMemoLines {
  public:
    explicit TelnetMemo(TelnetWindow* owner) : QPlainTextEdit(owner), owner_(owner) {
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
        lines_ = text.isEmpty() ? 0 : 1;
    }
    void addWholeLine(const QString& text) {
        addLine();
        appendToLastLine(text);
    }
    void scrollToEnd() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (TelnetKeyBytes(e->key(), e->text()).isEmpty()) {
            QPlainTextEdit::keyPressEvent(e);  // navigation and selection
            return;
        }
        owner_->typed(e->text(), e->key());
        e->accept();
    }
    void inputMethodEvent(QInputMethodEvent* e) override {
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
    Label1 = new QLabel(QStringLiteral("连接到 %s:%s"), this);
    Label1->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(Label1);
    setMinimumWidth(320);
}

void TelnetConnectingDialog::setTarget(const QString& host, const QString& port) {
    QString text = Label1->text();
    for (const QString& arg : {host, port}) {
        const qsizetype at = text.indexOf(QLatin1String("%s"));
        if (at < 0) break;
        text.replace(at, 2, arg);
    }
    Label1->setText(text);
}

TelnetWindow::TelnetWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("telnetw"));
    setWindowTitle(QStringLiteral("Telnet管理"));
    setFont(namedFont(QStringLiteral("宋体"), QStringLiteral("SimSun")));
    client_.setConnectTimeoutMs(kConnectTimeoutMs);

    Label1 = new QLabel(QStringLiteral("Telnet"), this);
    QFont title = namedFont(QStringLiteral("黑体"), QStringLiteral("SimHei"));
    title.setPointSize(16);
    title.setBold(true);
    Label1->setFont(title);
    Label1->setStyleSheet(QStringLiteral("color: blue;"));

    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->setMinimumWidth(160);
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    SpinEdit1->setRange(INT_MIN, INT_MAX);
    SpinEdit1->setValue(23);
    SpinEdit1->setMinimumWidth(80);
    Button2 = new QPushButton(QStringLiteral("连接"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button1 = new QPushButton(QStringLiteral("关闭退出"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button2, &QPushButton::clicked, this, &TelnetWindow::Reconnect);
    connect(Button1, &QPushButton::clicked, this, &TelnetWindow::CloseAndExit);

    Memo1 = new TelnetMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    QFont memoFont = namedFont(QStringLiteral("宋体"), QStringLiteral("SimSun"));
    memoFont.setPixelSize(16);
    Memo1->setFont(memoFont);
    Memo1->setLines(QStringLiteral("请在<主机地址>内输入IP。<主机端口>内输入端口。然后单击连接。"));
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(true);

    auto* inputs = new QHBoxLayout;
    auto* hostLabel = new QLabel(QStringLiteral("主机地址："), this);
    hostLabel->setBuddy(LabeledEdit1);
    auto* portLabel = new QLabel(QStringLiteral("主机端口："), this);
    portLabel->setBuddy(SpinEdit1);
    inputs->addWidget(hostLabel);
    inputs->addWidget(LabeledEdit1, 1);
    inputs->addSpacing(8);
    inputs->addWidget(portLabel);
    inputs->addWidget(SpinEdit1);
    inputs->addSpacing(8);
    inputs->addWidget(Button2);
    inputs->addWidget(Button1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->addWidget(Label1);
    layout->addLayout(inputs);
    layout->addWidget(Memo1, 1);
    layout->addWidget(StatusBar1);
    resize(680, 480);

    connect(&client_, &TelnetClient::connected, this, [this] {
        if (pendingGreet_) {
            QString error;
            if (!client_.send(QByteArray("a"), &error)) Memo1->addWholeLine(error);
        }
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
    return Memo1;
}

QString TelnetWindow::TelnetServerIp() const {
    return LabeledEdit1->text();
}
void TelnetWindow::setTelnetServerIp(const QString& ip) {
    LabeledEdit1->setText(ip);
}
int TelnetWindow::TelnetServerPort() const {
    return SpinEdit1->value();
}
void TelnetWindow::setTelnetServerPort(int port) {
    SpinEdit1->setValue(port);
}

void TelnetWindow::Connect(const QString& host, int port, bool greet) {
    Memo1->clearLines();
    if (client_.isConnected() || client_.isConnecting()) client_.disconnectFromHost(false);
    pendingHost_ = host;
    pendingPort_ = port;
    pendingGreet_ = greet;
    connectRunning_ = true;
    client_.connectToHost(host, port);
}

void TelnetWindow::ConnectAtStart(const QString& host, const QString& portText) {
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
    Connect(host, port, true);
}

void TelnetWindow::finishConnect(bool ok) {
    connectRunning_ = false;
    delete dialog_;
    dialog_ = nullptr;
    emit connectFinished(ok);
}

void TelnetWindow::showStartError(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("starterror"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TelnetWindow::Reconnect() {
    if (client_.isConnected()) client_.disconnectFromHost(true);
    Connect(TelnetServerIp(), TelnetServerPort(), true);
}

void TelnetWindow::CloseAndExit() {
    if (client_.isConnected()) client_.disconnectFromHost(true);
    close();
}

void TelnetWindow::closeEvent(QCloseEvent* e) {
    if (client_.isConnected() || client_.isConnecting()) client_.disconnectFromHost(false);
    delete dialog_;
    dialog_ = nullptr;
    e->accept();
}

void TelnetWindow::appendLine(const QString& line) {
    Memo1->addWholeLine(line);
    Memo1->scrollToEnd();
}

void TelnetWindow::typed(const QString& text, int key) {
    if (!client_.isConnected()) return;
    QString error;
    if (client_.send(TelnetKeyBytes(key, text), &error)) return;
    appendLine(error);
    Memo1->textCursor().insertText(text);
}

void TelnetWindow::received(const QByteArray& bytes) {
    TelnetReceive(*Memo1, decoder_.decode(bytes));
    Memo1->scrollToEnd();
}
