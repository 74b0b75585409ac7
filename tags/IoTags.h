#pragma once
// Binding of the tag-access library Vantorel.Dll: loads it, looks up all of its entry points and
// forwards the program's calls to it. One object lives from program start to program end; the
// library is released when the object is destroyed (after the window, which disconnects first).
#include <QString>
#include <QStringList>

#include "tags/TagAccess.h"
#include "tags/VantorelApi.h"

namespace bl::tags {

// The entry point names in lookup order.
extern const char* const kEntryPointNames[29];

class IoTags final : public TagAccess {
  public:
    enum class Outcome {
        Bound,             // loaded and every entry point found
        LoadFailed,        // no candidate could be loaded; the program runs without the library
        EntryPointMissing  // loaded, but an entry point is missing; the program must end
    };
    struct BindResult {
        Outcome outcome = Outcome::LoadFailed;
        QString loadedFrom;    // the file that was loaded
        QString missingEntry;  // the first entry point not found (EntryPointMissing)
        QString detail;        // the loader's own error text, for the record
    };

    IoTags() = default;
    ~IoTags() override;
    IoTags(const IoTags&) = delete;
    IoTags& operator=(const IoTags&) = delete;
    IoTags(IoTags&&) = delete;
    IoTags& operator=(IoTags&&) = delete;

    // The candidates in the order the program tries them: the file beside the program first,
    // then the bare name, which the system's own library search resolves.
    static QStringList defaultCandidates(const QString& programDir);

    // Loads the first candidate that loads and looks up every entry point in order; stops at the
    // first missing one. Does nothing when already loaded.
    BindResult bind(const QStringList& candidates);

    // True once a library was loaded (even if an entry point then turned out to be missing).
    bool loaded() const { return handle_ != nullptr; }
    // Releases the library. Safe to call twice.
    void release();

    qint32 connect() override;
    void disconnect() override;
    qint32 projectStatus() override;
    QString dataSourceName() override;
    qint32 readTagInteger(const QString& name) override;

  private:
    void* handle_ = nullptr;
#define BL_DECLARE_POINTER(name) name##_t name##_ = nullptr;
    VANTOREL_ENTRY_POINTS(BL_DECLARE_POINTER)
#undef BL_DECLARE_POINTER
};

}  // namespace bl::tags
