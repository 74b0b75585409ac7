// The heavy headers nearly every test source includes, compiled once for all test programs
// (bl_add_test reuses them): GoogleTest, Qt's core classes and POCO's sockets. Parsing them took
// more than half of each test source's compile time.
#pragma once

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>
