#pragma once
// A station for start-up and window tests: answers as configured and records every call.
#include <QHash>
#include <QStringList>
#include <functional>

#include "tags/TagAccess.h"

class FakeTagAccess final : public bl::tags::TagAccess {
  public:
    qint32 connectResult = 0;
    qint32 status = 0;
    QString dsn = QStringLiteral("CC_Test_11_03_27");
    QHash<QString, qint32> values;
    QStringList calls;
    // Runs while a tag value is read: tests let the window's events run here, as the first
    // mailbox fetch does during start-up.
    std::function<void()> whileReading;

    qint32 connect() override {
        calls << QStringLiteral("connect");
        return connectResult;
    }
    void disconnect() override { calls << QStringLiteral("disconnect"); }
    qint32 projectStatus() override {
        calls << QStringLiteral("status");
        return status;
    }
    QString dataSourceName() override {
        calls << QStringLiteral("dsn");
        return dsn;
    }
    qint32 readTagInteger(const QString& name) override {
        calls << QStringLiteral("read ") + name;
        if (whileReading)
            whileReading();
        return values.value(name, 0);
    }
};
