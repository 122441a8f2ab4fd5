/*
 * Declares the three controllers. Each keeps a State struct that its sheet reads through state()
 * after every changed signal, and a ProviderContainer reference used to reach the vault when
 * saving. The two editors also keep the opened item, if there is one, from which they derive the
 * initial payload and the id to save over.
 */
#pragma once
// The busy state, errors and saving of the key editor, the credential editor and the key
// generator. No widgets: the sheets render these states.
#include "core/state/provider.h"
#include "features/vault/key_forms.h"

#include <QObject>

#include <optional>

namespace halvo {

class VaultRepository;

class KeyEditorController : public QObject {
    Q_OBJECT
  public:
    // busy covers the whole save, from the check to the vault's answer. failure holds a sentence
    // for a banner. saved is true only after a save with no failure and no field errors.
    struct State {
        bool busy = false;
        std::optional<QString> failure;
        KeyErrors errors;
        bool saved = false;
    };
    KeyEditorController(ProviderContainer& container, std::optional<VaultItem> existing,
                        QObject* parent = nullptr);

    const State& state() const { return _state; }
    const std::optional<VaultItem>& existing() const { return _existing; }
    // The edited key as it was opened, or none for a new key.
    const SshKeyPayload* initial() const;
    void save(KeyDraft draft);

  Q_SIGNALS:
    void changed();
    void savedItem();

  private:
    void _finish(std::optional<QString> failure, KeyErrors errors);
    // Held by reference, so the container must outlive the controller.
    ProviderContainer& _container;
    std::optional<VaultItem> _existing;
    State _state;
};

class CredentialEditorController : public QObject {
    Q_OBJECT
  public:
    struct State {
        bool busy = false;
        std::optional<QString> failure;
        // Empty when the name passed checkCredential.
        QString nameError;
        bool saved = false;
    };
    CredentialEditorController(ProviderContainer& container, std::optional<VaultItem> existing,
                               QObject* parent = nullptr);

    const State& state() const { return _state; }
    const CredentialPayload* initial() const;
    void save(CredentialDraft draft);

  Q_SIGNALS:
    void changed();
    void savedItem();

  private:
    ProviderContainer& _container;
    std::optional<VaultItem> _existing;
    State _state;
};

class KeyGeneratorController : public QObject {
    Q_OBJECT
  public:
    struct State {
        // Ed25519 stays preselected until setAlgorithm changes it.
        SshKeyAlgorithm algorithm = SshKeyAlgorithm::ed25519;
        bool busy = false;
        std::optional<QString> failure;
        GeneratorErrors errors;
        // Set once generation and saving have both succeeded; while it is set, generate does
        // nothing.
        std::optional<VaultItem> generated;
    };
    explicit KeyGeneratorController(ProviderContainer& container, QObject* parent = nullptr);

    const State& state() const { return _state; }
    QString initialComment() const;
    void setAlgorithm(SshKeyAlgorithm algorithm);
    void generate(const QString& name, const QString& comment, const QString& passphrase,
                  const QString& confirm);

  Q_SIGNALS:
    void changed();

  private:
    void _finish(std::optional<QString> failure, std::optional<VaultItem> generated);
    ProviderContainer& _container;
    State _state;
};

}  // namespace halvo
