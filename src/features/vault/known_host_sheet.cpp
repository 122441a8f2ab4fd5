/*
 * Builds the detail sheet for one pinned host key and shows it. showKnownHostDetail hands
 * showHSheet a builder from detailBuilder. When the sheet runs that builder, it checks that the
 * item holds a KnownHostPayload and calls detail. detail lays out the host, port, key type,
 * optional pin time and fingerprint, plus two buttons. "Copy fingerprint" writes through the
 * container's clipboard; "Stop trusting" closes the sheet first and leaves the caller's onForget
 * to a later event-loop turn.
 */
#include "features/vault/known_host_sheet.h"

#include "design/components/h_button.h"
#include "design/components/h_key_value.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "platform/platform_services.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Every widget is parented to w, and w to the sheet, so the sheet owns the whole tree. The copy
// button captures the container by reference, so the container must outlive the sheet.
QWidget* detail(ProviderContainer& container, HSheet& sheet, const KnownHostPayload& pin,
                std::function<void()> onForget) {
    auto* w = new QWidget(&sheet);
    w->setObjectName(QStringLiteral("knownHostDetail"));
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new HKeyValue(QStringLiteral("Host"), QString::fromStdString(pin.hostname), true, w));
    column->addWidget(new HKeyValue(QStringLiteral("Port"), QString::number(pin.port), true, w));
    column->addWidget(
        new HKeyValue(QStringLiteral("Key type"), QString::fromStdString(pin.keyType), true, w));
    // firstSeenAt is optional; with no value the "Pinned" row is left out entirely rather than
    // shown empty.
    if (pin.firstSeenAt) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(*pin.firstSeenAt).toLocalTime();
        // The locale is fixed to US English so month names and AM/PM read the same whatever the
        // system locale. The patterns give an abbreviated month, an unpadded day and a four-digit
        // year, then a 12-hour time such as "9:07 PM".
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        column->addWidget(new HKeyValue(QStringLiteral("Pinned"),
                                        us.toString(at.date(), QStringLiteral("MMM d, yyyy")) + ' ' +
                                            us.toString(at.time(), QStringLiteral("h:mm AP")),
                                        false, w));
    }
    column->addWidget(
        new HText(QStringLiteral("Fingerprint"), TextStyles::caption, &HalvoColors::textSecondary, w));
    // The value has an empty key because its label is the separate "Fingerprint" caption above it.
    auto* fingerprint = new HKeyValue({}, QString::fromStdString(pin.fingerprint), true, w);
    fingerprint->setObjectName(QStringLiteral("fingerprintValue"));
    column->addWidget(fingerprint);
    auto* note = new HText(
        QStringLiteral("Compare this with ssh-keygen -lf on the server. Every connection checks the "
                       "key against it and stops if they differ."),
        TextStyles::bodySmall, &HalvoColors::textSecondary, w);
    note->setFlow(HText::Flow::wrap);
    column->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* forget = new HButton(QStringLiteral("Stop trusting"), HButtonVariant::danger, w);
    forget->setObjectName(QStringLiteral("stopTrustingButton"));
    // The guard turns null if the sheet is destroyed before the button is pressed, so closeWith is
    // never called on a deleted sheet.
    QPointer<HSheet> guard(&sheet);
    forget->setOnPressed([guard, onForget] {
        if (guard) guard->closeWith(std::any());
        // After the sheet has gone, so the question is not asked over it.
        QTimer::singleShot(0, [onForget] {
            if (onForget) onForget();
        });
    });
    row->addWidget(forget);
    row->addStretch(1);
    auto* copy = new HButton(QStringLiteral("Copy fingerprint"), HButtonVariant::secondary, w);
    copy->setObjectName(QStringLiteral("copyFingerprintButton"));
    copy->setIcon(Icons::contentCopy);
    // The fingerprint is copied into the lambda as a QString, so the handler does not depend on
    // pin, which belongs to the builder's item.
    const QString text = QString::fromStdString(pin.fingerprint);
    copy->setOnPressed([&container, w, text] {
        container.read(clipboardProvider).setText(text);
        showHSnack(w, QStringLiteral("Fingerprint copied"), HTone::success);
    });
    row->addWidget(copy);
    column->addLayout(row);
    return w;
}

SheetBuilder detailBuilder(ProviderContainer& container, VaultItem item, std::function<void()> onForget) {
    return [&container, item, onForget](HSheet& sheet) -> QWidget* {
        // as<> yields null for any other payload kind; such an item gets an empty widget instead
        // of details.
        const auto* pin = item.as<KnownHostPayload>();
        return pin ? detail(container, sheet, *pin, onForget) : new QWidget(&sheet);
    };
}

}  // namespace

QCoro::Task<void> showKnownHostDetail(ProviderContainer& container, QWidget* context, VaultItem item,
                                      std::function<void()> onForget) {
    // The title is read before item is moved into the builder below; reading it afterwards would
    // see a moved-from item.
    const QString title = QString::fromStdString(item.name());
    // The sheet's bool result is not used; awaiting it only makes this task finish when the sheet
    // closes.
    auto showing =
        showHSheet<bool>(context, title, detailBuilder(container, std::move(item), std::move(onForget)));
    co_await showing;
}

}  // namespace halvo
