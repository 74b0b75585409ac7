#pragma once
// What the program asks of the running station: the five calls it makes through the tag-access
// library. The window and start-up work against this interface; the bound library implements
// it, and tests give a fake.
#include <QString>
#include <QtGlobal>

namespace bl::tags {

class TagAccess {
  public:
    virtual ~TagAccess() = default;

    // 0 connected; 2 the data-manager client could not be loaded; 3 no project; other: no connection.
    virtual qint32 connect() = 0;
    virtual void disconnect() = 0;
    // 1 while the runtime project shuts down; any other value means it runs.
    virtual qint32 projectStatus() = 0;
    // The running project's data source name (the archive catalog), at most 254 characters.
    virtual QString dataSourceName() = 0;
    // The tag's current value. Whatever the station returns, an unknown name included, is a value.
    virtual qint32 readTagInteger(const QString& name) = 0;
};

}  // namespace bl::tags
