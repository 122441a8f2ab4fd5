#pragma once
// Makes a data folder refuse writes for as long as it lives. Root ignores permissions, so
// the folder is marked immutable where the file system allows it; otherwise a directory
// stands where the temporary file of the next vault write would go.
#include <QDir>
#include <QProcess>
#include <QString>

namespace halvo::test {

struct RefusedWrites {
    explicit RefusedWrites(const QString& folder) : folder(folder) {
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) == 0;
        if (!immutable) QDir().mkpath(folder + QStringLiteral("/vault.json.tmp/inner"));
    }
    ~RefusedWrites() { lift(); }
    RefusedWrites(const RefusedWrites&) = delete;
    RefusedWrites& operator=(const RefusedWrites&) = delete;
    void lift() {
        if (immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
        immutable = false;
        QDir(folder + QStringLiteral("/vault.json.tmp")).removeRecursively();
    }
    // The sentence the failed save gives.
    QString sentence() const {
        return immutable
                   ? QStringLiteral("Halvo is not allowed to write to its data folder, so nothing was saved.")
                   : QStringLiteral("Halvo could not save its data on this device.");
    }
    QString folder;
    bool immutable = false;
};

}  // namespace halvo::test
