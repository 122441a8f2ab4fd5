#pragma once
// Draws one terminal model: cells through a glyph cache, a block cursor, the
// selection and highlights; scrolls the scrollback; turns keys, input-method text
// and mouse actions into the model's input. Repaints at most once per frame and only
// the cells that changed.
#include "design/terminal_theme.h"
#include "platform/window_presenter.h"
#include "terminal/terminal_controller.h"
#include "terminal/terminal_model.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QTimer>

#include <array>
#include <vector>

namespace halvo {

class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kFrameMs = 16;
    // A selection dragged past the top or bottom edge scrolls by this often.
    static constexpr int kAutoscrollMs = 50;

    explicit TerminalView(TerminalModel* model, QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalModel* model() const { return _model; }
    TerminalController* controller() const { return _controller; }

    void setTheme(const TerminalTheme& theme);
    const TerminalTheme& theme() const { return _theme; }
    void setTextStyle(const TerminalTextStyle& style);
    void setPadding(int padding);
    // A read-only view takes no input; a view that does not fit leaves the model's size alone.
    void setReadOnly(bool readOnly) { _readOnly = readOnly; }
    void setFitsModel(bool fits);
    void setAutoscrollInterval(int ms) { _autoscroll.setInterval(ms); }

    QSizeF cellSize() const { return {_cellWidth, double(_lineHeight)}; }
    int lineHeight() const { return _lineHeight; }

    // Scroll position in pixels, for revealing lines.
    int scrollOffset() const;
    int maxScrollOffset() const;
    int viewportHeight() const;
    void jumpTo(int offset);
    // Whether the view follows the bottom of the output.
    bool followsOutput() const { return _follow; }

    // The cell under a point of the viewport, as a selection boundary (column rounded
    // to the nearest cell edge when `edge`).
    TerminalPosition positionAt(QPoint point, bool edge = true) const;

  Q_SIGNALS:
    void tapped();                                // primary button released
    void contextMenuRequested(QPoint globalPos);  // secondary button pressed

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the terminal
    void scrollContentsBy(int dx, int dy) override;

  private:
    // Glyph indexes by character, the same for every colour. 0: not in the font, drawn
    // with fallback; kUnknown: not looked up yet.
    static constexpr quint32 kUnknown = 0xFFFFFFFF;
    struct Glyphs {
        QRawFont font;
        std::array<quint32, 128> ascii;
        QHash<char32_t, quint32> index;
    };
    // Columns [start, end) of one line whose cells share attributes, colours and
    // highlight, with the colours they are painted in.
    struct Run {
        int start, end;
        uint32_t attrs;
        QColor ink, paper;
        bool concealed;
    };

    void scheduleFrame();
    // Takes the model's damage; `now` paints changed rows at once instead of queueing them.
    void frame(bool now);
    void paintRows(const QRegion& cells, bool now);
    QRect cellsRect(int row, TerminalModel::ColumnSpan span) const;
    void paintArea(QPainter& p, const QRect& area);
    void fitModel();
    void updateScrollBar();
    void paintScrollBarTrack();
    int topIndex() const;
    QColor colorOf(uint32_t color, bool foreground) const;
    quint32 glyphFor(int variant, char32_t ch);
    // Columns [fromColumn, toColumn) of a line.
    void paintLine(QPainter& p, const TerminalLine& line, int index, double y, int fromColumn, int toColumn);
    void paintText(QPainter& p, const TerminalLine& line, const Run& run, double y);
    void flushGlyphs(QPainter& p);
    QRect rowRect(int row) const;
    bool reportsMouse(const QMouseEvent* e) const;
    void moveMouseTo(QPoint point, int modifiers);
    // What a drag selects by: set at the press by how many clicks came in quick succession.
    enum class SelectionUnit { character, word, line };
    void startDrag(QPoint at, SelectionUnit unit);
    void extendSelection();
    TerminalPosition snap(TerminalPosition p, bool toEnd) const;
    int autoscrollStep() const;
    void autoscroll();
    void endDrag();
    void sendKeyFeedback();

    TerminalModel* _model;
    TerminalModel::ObserverId _observer = 0;
    TerminalController* _controller;
    TerminalTheme _theme;
    TerminalTextStyle _style;
    QFont _fonts[4];  // regular, bold, italic, bold italic
    Glyphs _glyphs[4];
    // Reused from line to line: the runs of the line being painted and the glyph run
    // being gathered (of one font variant and ink).
    std::vector<Run> _runs;
    std::vector<quint32> _glyphIndexes;
    std::vector<QPointF> _glyphPositions;
    int _glyphVariant = 0;
    QColor _glyphInk;
    double _cellWidth = 8;
    int _lineHeight = 20;
    int _ascent = 14;
    int _padding = 0;
    bool _readOnly = false;
    bool _fits = true;

    bool _follow = true;
    int64_t _topLine = 0;  // first shown line (absolute) while not following
    QTimer _frameTimer;
    WindowPresenter _presenter;
    QElapsedTimer _sinceFrame;
    QString _preedit;

    // Mouse selection.
    bool _selecting = false;
    bool _altShown = false;  // the screen the selection's lines belong to
    SelectionUnit _unit = SelectionUnit::character;
    TerminalPosition _pressAt;  // a cell edge by characters, else the cell pressed
    QPoint _dragAt;
    QTimer _autoscroll;
    QElapsedTimer _doubleClicked;  // since the last double click: a third click selects lines
    QPoint _doubleClickAt;
};

}  // namespace halvo
