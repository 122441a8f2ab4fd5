#pragma once
// Points gsettings at a private key file for as long as it lives, so a test never reads or
// writes the desktop's own settings.
#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

namespace halvo::test {

class PrivateGsettings {
  public:
    PrivateGsettings() {
        _oldBackend = qgetenv("GSETTINGS_BACKEND");
        _oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", _dir.path().toUtf8());
    }
    ~PrivateGsettings() {
        restore("GSETTINGS_BACKEND", _oldBackend);
        restore("XDG_CONFIG_HOME", _oldConfig);
    }
    PrivateGsettings(const PrivateGsettings&) = delete;
    PrivateGsettings& operator=(const PrivateGsettings&) = delete;

    // The folder gsettings takes as its configuration home.
    const QTemporaryDir& configHome() const { return _dir; }

  private:
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QTemporaryDir _dir;
    QByteArray _oldBackend, _oldConfig;
};

}  // namespace halvo::test
