// The scanner's tests run in a network namespace of their own: searches are broadcasts, and
// no datagram may leave the machine. Entered before anything starts a thread.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/privatenet.h"

int main(int argc, char** argv) {
    privatenet::Enter();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
