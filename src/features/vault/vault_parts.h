#pragma once
// Pieces the vault sheets share: the public-key panel, the certificate summary, the row of
// form buttons, and copying a secret to the clipboard.
#include "core/ssh/ssh_certificate.h"
#include "core/state/provider.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

namespace halvo {

class HButton;
class HText;

class PublicKeyPanel : public QWidget {
    Q_OBJECT
  public:
    PublicKeyPanel(ProviderContainer& container, QWidget* parent = nullptr);
    // `install` empty: no install button.
    void setContent(const QString& line, const QString& fingerprint, std::function<void()> install,
                    bool showLine);
    HText* fingerprintText() const { return _fingerprint; }
    HButton* copyButton() const { return _copy; }
    HButton* installButton() const { return _install; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ProviderContainer& _container;
    QString _line;
    std::function<void()> _onInstall;
    HText* _fingerprint;
    HText* _lineText;
    QWidget* _buttons;
    HButton* _copy;
    HButton* _install;
};

class CertificateSummary : public QWidget {
    Q_OBJECT
  public:
    explicit CertificateSummary(QWidget* parent = nullptr);
    void setInfo(const SshCertificateInfo& info);
    bool isExpiredShown() const { return _expired; }
    QStringList lines() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HText* _lines[3];
    bool _expired = false;
};

// "Cancel" (ghost) and the main button, right-aligned.
class FormActions : public QWidget {
    Q_OBJECT
  public:
    FormActions(const QString& mainLabel, std::function<void()> onMain, std::function<void()> onCancel,
                QWidget* parent = nullptr);
    void setBusy(bool busy);
    HButton* mainButton() const { return _main; }
    HButton* cancelButton() const { return _cancel; }

  private:
    std::function<void()> _onMain, _onCancel;
    HButton* _cancel;
    HButton* _main;
};

// How long a copied password stays on the clipboard.
inline constexpr std::chrono::seconds kSecretClipboardLifetime{30};

// Puts a secret on the clipboard marked as one, and clears it after the lifetime unless
// something else was copied meanwhile.
void copySecret(ProviderContainer& container, const QString& secret);

// A one-off form widget with the usual inner spacing.
QWidget* formColumn(QWidget* parent);

}  // namespace halvo
