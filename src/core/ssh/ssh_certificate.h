#pragma once
// OpenSSH user certificates: one "-cert.pub" line read into what the key editor shows and
// what sign-in presents.
#include "core/ssh/ssh_certificate_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace halvo {

struct SshCertificateInfo {
    QString type;
    QString keyId;
    QStringList principals;                // empty: any user
    std::optional<QDateTime> validBefore;  // none: never expires
    QString caFingerprint;
    QByteArray certificateBlob;
    QByteArray publicKeyBlob;

    // The type without "-cert-v01@openssh.com".
    QString keyType() const { return type.chopped(21); }
    bool isExpired() const { return validBefore && QDateTime::currentDateTimeUtc() > *validBefore; }
};

// Throws CertificateFormatError with the sentence to show.
SshCertificateInfo parseCertificate(const QString& line);

// Checks that `line` certifies the key with public blob `keyBlob`; throws
// CertificateFormatError naming both fingerprints when it was issued for another key.
SshCertificateInfo certificateForKey(const QByteArray& keyBlob, const QString& line);

}  // namespace halvo
