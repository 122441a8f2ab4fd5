/*
 * Turns a host record into its list row and the texts around it. hostRow computes the target
 * string once and hands it to subtitleOf and announcementOf, so the visible second line and the
 * announcement share it. searchTextOf joins the lower-cased name, hostname, user and tags with
 * line breaks, and hostMatches does a plain substring test on that, an empty query matching every
 * host.
 */
#include "features/hosts/host_list.h"

#include "design/icons.h"
#include "design/text_styles.h"
#include "features/hosts/host_marks.h"

#include <QFontMetrics>

#include <algorithm>
#include <unordered_map>

namespace halvo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A tag as its badge shows it: cut to 120 pixels. The same few tags recur across the hosts,
// so each is measured once.
QString cutTag(const std::string& tag) {
    // Both statics are built on first use: the font is fixed then, and the cache keeps every
    // distinct tag it ever sees.
    static const QFontMetrics metrics(TextStyles::caption.withWeight(500).font());
    static std::unordered_map<std::string, QString> cut;
    // try_emplace inserts an empty string only for an unseen tag, so a tag is elided just the
    // first time it is met.
    auto [at, added] = cut.try_emplace(tag);
    if (added) at->second = metrics.elidedText(qs(tag), Qt::ElideRight, 120);
    return at->second;
}

}  // namespace

namespace {

// The second line and the announcement, from the target made once.
QString subtitleOf(const HostPayload& host, const QString& target) {
    QString text = target;
    if (host.protocol == HostProtocol::mosh) text += QStringLiteral("  ·  Mosh");
    if (!host.osName.empty()) text += QStringLiteral("  ·  ") + qs(host.osName);
    return text;
}

QString announcementOf(const HostPayload& host, const QString& target) {
    QString text = qs(host.name_) + QStringLiteral(", ") + target;
    if (!host.osName.empty()) text += QStringLiteral(", ") + qs(host.osName);
    return text;
}

}  // namespace

QString hostSubtitle(const HostPayload& host) {
    return subtitleOf(host, qs(host.target()));
}

QString hostAnnouncement(const HostPayload& host) {
    return announcementOf(host, qs(host.target()));
}

QString searchTextOf(const HostPayload& host) {
    // A query is one line, so it never matches across the line breaks between fields.
    QString text =
        qs(host.name_) + QLatin1Char('\n') + qs(host.hostname) + QLatin1Char('\n') + qs(host.username);
    for (const std::string& tag : host.tags) text += QLatin1Char('\n') + qs(tag);
    return text.toLower();
}

bool hostMatches(const HostPayload& host, const QString& query) {
    // QString::contains is case-sensitive by default here, so the query must already be lower
    // case; "Web" never matches a host named "web".
    return query.isEmpty() || searchTextOf(host).contains(query);
}

HRow hostRow(const VaultItem& item, bool compact) {
    const HostPayload& host = *item.as<HostPayload>();
    const QString name = qs(host.name_);
    const QString target = qs(host.target());
    HRow row{.key = qs(item.id),
             .leading = fallbackIconOf(host),
             .title = name,
             .subtitle = subtitleOf(host, target),
             .mark = qs(host.osId),
             .spoken = announcementOf(host, target)};
    // At most five parts: two tag badges, "files", "connect" and "more".
    row.trailing.reserve(5);
    if (!compact) {
        // Caps the badges at two; a host with five tags shows only its first two, in stored order.
        const std::size_t count = std::min<std::size_t>(2, host.tags.size());
        for (std::size_t i = 0; i < count; ++i)
            row.trailing.push_back(
                {.kind = HRowPart::Kind::badge, .name = QStringLiteral("tag"), .text = cutTag(host.tags[i])});
        // Only protocols that speak SSH get the file browser button.
        if (speaksSsh(host.protocol))
            row.trailing.push_back({.name = QStringLiteral("files"),
                                    .icon = Icons::folder,
                                    .text = QStringLiteral("Browse files on ") + name});
    }
    // "connect" and "more" are added in both layouts, so the compact row still has two buttons.
    row.trailing.push_back({.name = QStringLiteral("connect"),
                            .icon = Icons::terminal,
                            .text = QStringLiteral("Connect to ") + name});
    row.trailing.push_back({.name = QStringLiteral("more"),
                            .icon = Icons::moreVert,
                            .text = QStringLiteral("More actions for ") + name});
    return row;
}

}  // namespace halvo
