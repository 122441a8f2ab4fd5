/*
 * Formats the line under a file row (size, then date) and sorts a listing: the parent entry first,
 * then folders, then files, each group by lowercased name.
 */
#include "features/files/file_listing.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace halvo {

QString humanSize(std::int64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // std::round takes halves away from zero.
    const QString number = value >= 10 || unit == 0
                               ? QString::number(static_cast<std::int64_t>(std::round(value)))
                               : QString::number(value, 'f', 1);
    // Below 10 in any unit above bytes, one decimal is shown, so 1536 bytes gives 1.5 KB. From 10
    // up, or in plain bytes, the value is rounded to a whole number, so 15,872 bytes (15.5 KB)
    // gives 16 KB.
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString describeEntry(const FileEntry& entry) {
    if (entry.isParent()) return {};
    QStringList parts;
    if (entry.size) parts << humanSize(*entry.size);
    if (entry.modified) {
        // A fixed US English locale keeps month names and AM/PM the same whatever the system
        // locale.
        static const QLocale us(QLocale::English, QLocale::UnitedStates);
        parts << us.toString(*entry.modified, QStringLiteral("MMM d, yyyy h:mm AP"));
    }
    return parts.join(QStringLiteral("  ·  "));
}

void sortEntries(std::vector<FileEntry>& entries) {
    // Each lowercased name is computed once rather than in every comparison. The sort moves only
    // pointers, and the entries are then moved out in sorted order.
    std::vector<std::pair<QString, FileEntry*>> keyed;
    keyed.reserve(entries.size());
    for (FileEntry& e : entries) keyed.emplace_back(e.name.toLower(), &e);
    // The stable sort keeps the listing's order among names that differ only in case.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const FileEntry& x = *a.second;
        const FileEntry& y = *b.second;
        if (x.isParent() != y.isParent()) return x.isParent();
        if (x.isDir != y.isDir) return x.isDir;
        return a.first < b.first;
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keyed) sorted.push_back(std::move(*k.second));
    entries = std::move(sorted);
}

}  // namespace halvo
