#pragma once
// The program without windows: modules built and started, their state texts written to
// standard output, SIGINT / SIGTERM run the close sequence.

#include <QObject>

class HeadlessApp : public QObject {
    Q_OBJECT
  public:
    // Runs after InitAppGlobals until a stop signal; answers the exit code.
    int Run();

    // Writes one line to standard output.
    static void PrintLine(const QString& line);
    // Writes one line to standard error.
    static void PrintErrorLine(const QString& line);
};
