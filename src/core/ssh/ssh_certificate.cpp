/*
 * Turns the reader's byte-string fields into Qt values: text fields decoded as UTF-8, blobs kept
 * as raw bytes, the expiry as a UTC date time, and the CA key as its fingerprint.
 * certificateForKey then compares the certificate's embedded public-key blob byte for byte with a
 * given key blob.
 */
#include "core/ssh/ssh_certificate.h"

#include "core/ssh/ssh_fingerprint.h"

namespace halvo {

namespace {
QByteArray certificateBytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

SshCertificateInfo parseCertificate(const QString& line) {
    const CertificateFields f = readCertificate(line.toStdString());
    SshCertificateInfo info;
    info.type = QString::fromStdString(f.type);
    info.keyId = QString::fromUtf8(certificateBytes(f.keyId));
    for (const std::string& p : f.principals) info.principals << QString::fromUtf8(certificateBytes(p));
    // A missing expiry stays empty, which isExpired reads as never expiring.
    if (f.validBefore) info.validBefore = QDateTime::fromSecsSinceEpoch(*f.validBefore, Qt::UTC);
    info.caFingerprint = sshFingerprint(certificateBytes(f.caKeyBlob));
    info.certificateBlob = certificateBytes(f.certificateBlob);
    info.publicKeyBlob = certificateBytes(f.publicKeyBlob);
    return info;
}

SshCertificateInfo certificateForKey(const QByteArray& keyBlob, const QString& line) {
    SshCertificateInfo info = parseCertificate(line);
    // A mismatch is refused with a sentence naming both fingerprints, so the user can tell which
    // key the certificate belongs to.
    if (info.publicKeyBlob != keyBlob) {
        throw CertificateFormatError(("This certificate was issued for a different key (" +
                                      sshFingerprint(info.publicKeyBlob) + "), not this one (" +
                                      sshFingerprint(keyBlob) + "). Pair it with the key it was made for.")
                                         .toStdString());
    }
    return info;
}

}  // namespace halvo
