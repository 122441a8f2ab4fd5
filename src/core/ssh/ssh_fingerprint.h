#pragma once
// The one fingerprint text used for every SSH key: "SHA256:" and the unpadded Base64
// of the SHA-256 of the key blob (the same text `ssh-keygen -l` prints).
#include <QByteArray>
#include <QString>

namespace halvo {

QString sshFingerprint(const QByteArray& keyBlob);

}  // namespace halvo
