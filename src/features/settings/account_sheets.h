#pragma once
// The sheets the settings page opens: backup export and import, change of master password,
// account deletion. Each returns the opened sheet (or nothing), which closes by itself.
#include "core/state/provider.h"

#include <QWidget>

namespace halvo {

class HSheet;

HSheet* showExportBackupSheet(ProviderContainer& container, QWidget* context);
// Asks for a file first; the sheet opens once a readable one is chosen.
void showImportBackupSheet(ProviderContainer& container, QWidget* context);
// Opens the import sheet for text already read (and the file's name without folder).
HSheet* showImportBackupSheetFor(ProviderContainer& container, QWidget* context, const QString& fileName,
                                 const QString& text);
HSheet* showChangePasswordSheet(ProviderContainer& container, QWidget* context);
HSheet* showDeleteAccountSheet(ProviderContainer& container, QWidget* context);

// The UTF-8 text of `bytes`, or nothing when they are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes);

}  // namespace halvo
