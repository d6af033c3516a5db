#pragma once
// A gateway operation of a valve window on a thread of its own: the window stays responsive
// while a gateway is slow, shows the operation's progress lines as they come, and can be
// closed at any time (the operation is cancelled and its result dropped).

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "gateways/valve/valvegatewaylink.h"
#include "gateways/valve/valvegatewayops.h"

class ValveGatewayOpRunner : public QObject {
    Q_OBJECT
  public:
    // Longest wait for a cancelled operation's thread: a database statement cannot be cut
    // short, a gateway exchange can.
    static constexpr int kStopWaitMs = 5000;

    // Runs on the operation's thread; it must not touch windows or the module.
    using Job = std::function<ValveGatewayOpResult(ValveGatewayCancel& cancel,
                                                   const ValveGatewayOpLog& log)>;
    // Runs on the GUI thread with the operation's outcome.
    using Done = std::function<void(const ValveGatewayOpResult& result)>;

    explicit ValveGatewayOpRunner(QObject* parent = nullptr);
    // Stops the operation under way.
    ~ValveGatewayOpRunner() override;

    // GUI thread. Starts job; false, with nothing started, while another one runs.
    bool run(Job job, Done done);
    bool busy() const { return static_cast<bool>(current_); }
    // GUI thread. Cancels the operation under way and waits at most ms for its thread; its
    // done is not called. False when the thread was left to end on its own.
    bool stop(int ms = kStopWaitMs);

  signals:
    // A progress line of the operation, on the GUI thread.
    void progress(const QString& line);
    void busyChanged(bool busy);
    // After an operation's done has returned.
    void finished();
    // An operation was stopped; threadEnded is false when its thread was left to end alone.
    void stopped(bool threadEnded);

  private:
    struct State;
    void complete(const std::shared_ptr<State>& s, const ValveGatewayOpResult& result);

    std::shared_ptr<State> current_;
    Done done_;
};
