/*
 * Loads libserialport at run time and binds the functions the serial channel needs into one
 * SerialLibrary. load tries each candidate file name in turn and resolves every needed symbol. It
 * keeps the resulting table for the process behind a mutex. A failed attempt keeps nothing, so a
 * later call tries again. The QLibrary is held in a static, so the shared library stays loaded
 * while threads may still call into it.
 */
#include "core/channels/serial_library.h"

#include <QLibrary>
#include <QStringList>

#include <memory>
#include <mutex>

namespace halvo {

namespace {

QStringList candidateNames() {
    // A set LIBSERIALPORT_PATH replaces the platform names entirely, so the defaults are not tried
    // after it.
    const QString configured = qEnvironmentVariable("LIBSERIALPORT_PATH");
    if (!configured.isEmpty()) return {configured};
#if defined(Q_OS_WIN)
    return {QStringLiteral("libserialport-0.dll"), QStringLiteral("libserialport.dll")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("libserialport.0.dylib"), QStringLiteral("libserialport.dylib")};
#else
    return {QStringLiteral("libserialport.so.0"), QStringLiteral("libserialport.so")};
#endif
}

template <typename F>
bool resolve(QLibrary& lib, F& slot, const char* name, QString* error) {
    slot = reinterpret_cast<F>(lib.resolve(name));
    // Only the first missing symbol is recorded in error.
    if (!slot && error->isEmpty())
        *error = QStringLiteral("%1 has no %2.").arg(lib.fileName(), QLatin1String(name));
    return slot != nullptr;
}

std::unique_ptr<SerialLibrary> tryLoad(QString* error) {
    auto* lib = new QLibrary();
    QStringList reasons;
    for (const QString& name : candidateNames()) {
        lib->setFileName(name);
        // The first name that loads wins. The reason each name was refused is kept in case none
        // loads.
        if (lib->load()) break;
        reasons.append(lib->errorString());
    }
    if (!lib->isLoaded()) {
        *error = reasons.join(QStringLiteral(" "));
        delete lib;
        return nullptr;
    }
    auto s = std::make_unique<SerialLibrary>();
    // Cleared so resolve can tell when a missing symbol is the first.
    error->clear();
    bool ok = true;
    // &= rather than && makes every resolve run even after one fails.
    ok &= resolve(*lib, s->getPortByName, "sp_get_port_by_name", error);
    ok &= resolve(*lib, s->freePort, "sp_free_port", error);
    ok &= resolve(*lib, s->listPorts, "sp_list_ports", error);
    ok &= resolve(*lib, s->freePortList, "sp_free_port_list", error);
    ok &= resolve(*lib, s->portName, "sp_get_port_name", error);
    ok &= resolve(*lib, s->portDescription, "sp_get_port_description", error);
    ok &= resolve(*lib, s->portUsbManufacturer, "sp_get_port_usb_manufacturer", error);
    ok &= resolve(*lib, s->open, "sp_open", error);
    ok &= resolve(*lib, s->close, "sp_close", error);
    ok &= resolve(*lib, s->newConfig, "sp_new_config", error);
    ok &= resolve(*lib, s->freeConfig, "sp_free_config", error);
    ok &= resolve(*lib, s->setBaudrate, "sp_set_config_baudrate", error);
    ok &= resolve(*lib, s->setBits, "sp_set_config_bits", error);
    ok &= resolve(*lib, s->setParity, "sp_set_config_parity", error);
    ok &= resolve(*lib, s->setStopbits, "sp_set_config_stopbits", error);
    ok &= resolve(*lib, s->setFlowcontrol, "sp_set_config_flowcontrol", error);
    ok &= resolve(*lib, s->setConfig, "sp_set_config", error);
    ok &= resolve(*lib, s->portHandle, "sp_get_port_handle", error);
    ok &= resolve(*lib, s->nonblockingRead, "sp_nonblocking_read", error);
    ok &= resolve(*lib, s->blockingReadNext, "sp_blocking_read_next", error);
    ok &= resolve(*lib, s->blockingWrite, "sp_blocking_write", error);
    ok &= resolve(*lib, s->lastErrorMessage, "sp_last_error_message", error);
    ok &= resolve(*lib, s->freeErrorMessage, "sp_free_error_message", error);
    if (!ok) {
        lib->unload();
        delete lib;
        return nullptr;
    }
    // Kept loaded for the life of the process, since readers may still be inside it: a
    // QLibrary that goes does not unload its library.
    static std::unique_ptr<QLibrary> kept;
    kept.reset(lib);
    return s;
}

}  // namespace

const SerialLibrary* SerialLibrary::load(QString* error) {
    // The mutex makes concurrent first calls load only once.
    static std::mutex guard;
    static std::unique_ptr<SerialLibrary> loaded;
    const std::lock_guard lock(guard);
    if (!loaded) loaded = tryLoad(error);
    return loaded.get();
}

QString SerialLibrary::lastError() const {
    // The message from the library is copied and then handed back to freeErrorMessage.
    char* text = lastErrorMessage();
    if (!text) return {};
    QString out = QString::fromLocal8Bit(text).trimmed();
    freeErrorMessage(text);
    return out;
}

}  // namespace halvo
