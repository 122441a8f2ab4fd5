#pragma once
// The labelled text field: label above, the box with the editor, a supporting or
// error line below. A secret field hides its value until the reveal toggle is
// pressed. The field does not validate: the screen passes the error in.
#include "design/components/color_transition.h"
#include "design/icons.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QValidator;

namespace halvo {

class FieldIconButton;

enum class HKeyboardType { text, multiline, email, url, number, phone };

class HTextField : public QWidget {
    Q_OBJECT
  public:
    explicit HTextField(const QString& label = {}, QWidget* parent = nullptr);

    QString text() const;
    // Sets the value without reporting it as an edit.
    void setText(const QString& text);

    void setLabel(const QString& label);
    QString label() const { return _label; }
    void setHint(const QString& hint);
    void setSupportingText(const QString& text);
    // An empty text is no error.
    void setError(const QString& error);
    QString error() const { return _error; }
    void setSecret(bool secret);
    bool isSecret() const { return _secret; }
    bool isRevealed() const { return _revealed; }
    bool isObscured() const { return _secret && !_revealed; }
    void setMaxLines(int lines);
    void setMinLines(int lines);
    void setMono(bool mono);
    void setKeyboardType(HKeyboardType type);
    void setLeadingIcon(Icon icon);
    // A view at the right end inside the box; the field takes it as its own.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return _trailing; }
    void setAutofocus(bool autofocus) { _autofocus = autofocus; }
    // For digits-only and similar fields; covers paste too. Single-line only.
    void setValidator(const QValidator* validator);

    // The editor in use now (a line edit, or the multi-line editor).
    QWidget* editor() const;
    QLineEdit* lineEdit() const { return _line; }
    QPlainTextEdit* textEdit() const { return _multi; }
    FieldIconButton* revealToggle() const { return _reveal; }
    bool isFocused() const { return _focused; }
    // The line under a hidden multi-line secret ("Nothing stored yet." ...).
    QString storedNote() const;
    QRect boxRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // The user changed the text (not `setText`).
    void changed(const QString& text);
    void submitted(const QString& text);

  protected:
    // Places the editor and the views inside the box again.
    void relayout() { layoutChildren(); }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void toggleReveal();
    void dropSecretSelection();
    void rebuildEditors();
    void restyle();
    void layoutChildren();
    int inputHeight() const;
    int lineHeight() const;
    int outlineWidth() const;
    bool multiLineShown() const;
    QString supportingLine() const;
    int belowHeight(int width) const;
    void editorTextChanged();

    QString _label, _hint, _supporting, _error;
    bool _secret = false, _revealed = false, _mono = false, _focused = false;
    bool _autofocus = false, _autofocused = false, _settingText = false;
    int _maxLines = 1, _minLines = 1;
    HKeyboardType _keyboardType = HKeyboardType::text;
    Icon _leadingIcon;
    QLineEdit* _line;
    QPlainTextEdit* _multi = nullptr;
    FieldIconButton* _reveal = nullptr;
    QPointer<QWidget> _trailing;
    ColorTransition _outline, _fill;
};

// A one-line field with a magnifier in front and a clear button while it has text.
class HSearchField : public HTextField {
    Q_OBJECT
  public:
    explicit HSearchField(const QString& label = {}, QWidget* parent = nullptr);
    FieldIconButton* clearButton() const { return _clear; }

  private:
    FieldIconButton* _clear;
};

}  // namespace halvo
