/*
 * Shows a search field and a hit list in place of the covered widgets. Typing restarts a
 * single-shot pause timer. When it fires, startSearch() resets the model and creates a
 * StoreSearch. searchPortion() then fetches hits within a PortionMs deadline and rearms a
 * zero-interval timer while more remain, so the event loop runs between portions. m_keepRow
 * carries a row to reselect across a refresh. finish() stops both timers, empties everything and
 * gives the place back to the covered widgets.
 */
#include "app/SearchPanel.h"

#include "app/AppMessages.h"
#include "app/models/SearchItemDelegate.h"
#include "app/models/SearchResultsModel.h"
#include "env/Translation.h"
#include "store/StoreSearch.h"
#include "store/UDM.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

SearchPanel::SearchPanel(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PanelSearch"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    auto *bar = new QHBoxLayout;
    edSearch = new QLineEdit(this);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    edSearch->setClearButtonEnabled(true);
    edSearch->installEventFilter(this);
    bar->addWidget(edSearch, 1);
    lblHits = new QLabel(this);
    lblHits->setObjectName(QStringLiteral("lblHits"));
    bar->addWidget(lblHits);
    layout->addLayout(bar);

    m_model = new SearchResultsModel(this);
    ListHits = new QListView(this);
    ListHits->setObjectName(QStringLiteral("ListHits"));
    ListHits->setUniformItemSizes(true);
    ListHits->setSelectionMode(QAbstractItemView::SingleSelection);
    ListHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListHits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListHits->setItemDelegate(new SearchItemDelegate(ListHits));
    ListHits->setModel(m_model);
    ListHits->installEventFilter(this);
    connect(ListHits, &QListView::clicked, this, [this](const QModelIndex &index) { openHit(index.row()); });
    layout->addWidget(ListHits, 1);

    m_pause = new QTimer(this);
    m_pause->setObjectName(QStringLiteral("m_pause"));
    m_pause->setSingleShot(true);
    m_pause->setInterval(PauseMs);
    connect(m_pause, &QTimer::timeout, this, [this] { startSearch(); });
    m_portion = new QTimer(this);
    m_portion->setObjectName(QStringLiteral("m_portion"));
    m_portion->setSingleShot(true);
    m_portion->setInterval(0);
    connect(m_portion, &QTimer::timeout, this, &SearchPanel::searchPortion);
    connect(edSearch, &QLineEdit::textChanged, this, [this] {
        // What was being looked for no longer counts; the new query waits for the typing to pause.
        m_portion->stop();
        m_search.reset();
        m_keepRow = -1;
        m_pause->start();
    });
    hide();
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::start(TDM &store)
{
    edSearch->setPlaceholderText(Translate(QStringLiteral("Search")));
    // A second start() while the panel is shown only refocuses the field and selects its text. The
    // store and the covered widgets stay as they were.
    if (isHidden()) {
        m_store = &store;
        for (QWidget *widget : std::as_const(m_covered))
            widget->hide();
        show();
    }
    edSearch->setFocus();
    edSearch->selectAll();
}

void SearchPanel::finish()
{
    m_pause->stop();
    m_portion->stop();
    m_search.reset();
    {
        // Without the blocker, clearing the field would emit textChanged and start the pause
        // timer, and so a new search, after the panel is closed.
        const QSignalBlocker quiet(edSearch);
        edSearch->clear();
    }
    m_model->reset(SearchQuery());
    lblHits->clear();
    hide();
    for (QWidget *widget : std::as_const(m_covered))
        widget->show();
    if (!m_covered.isEmpty())
        m_covered.first()->setFocus();
    Q_EMIT finished();
}

void SearchPanel::refresh()
{
    // The current query runs again and the current row is kept. With no current row, -1 lets the
    // first portion select the top hit.
    startSearch(ListHits->currentIndex().row());
}

bool SearchPanel::searching() const
{
    // The panel is searching while the typing pause runs or while a StoreSearch still has portions
    // to fetch.
    return m_pause->isActive() || m_search != nullptr;
}

int SearchPanel::hitCount() const
{
    return m_model->rowCount();
}

void SearchPanel::startSearch(int keepRow)
{
    m_pause->stop();
    m_portion->stop();
    m_keepRow = keepRow;
    const SearchQuery query(edSearch->text());
    m_search.reset();
    // With an empty query or a store that is absent or closed, the model is reset without a store
    // and no search object is left. As a result, showCount() is not called and the label stays
    // empty.
    if (query.isEmpty() || !m_store || !m_store->isOpen()) {
        m_model->reset(query);
        lblHits->clear();
        return;
    }
    m_model->reset(query, m_store);
    m_search = std::make_unique<StoreSearch>(*m_store, query);
    searchPortion();
}

void SearchPanel::searchPortion()
{
    if (!m_search)
        return;
    QList<SearchHit> hits;
    // The return value says whether more hits remain after this deadline-bounded portion.
    const bool more = m_search->fetch(hits, -1, QDeadlineTimer(PortionMs));
    const bool first = m_model->rowCount() == 0;
    m_model->append(std::move(hits));
    // The kept row waits until it exists or the search ends. For example, with m_keepRow 5, a
    // first portion of 3 rows and more to come selects nothing. If the search then ends at 3 rows,
    // qMin(5, 2) selects the last row.
    if (m_keepRow >= 0 && (m_keepRow < m_model->rowCount() || !more)) {
        ListHits->setCurrentIndex(m_model->index(qMin(m_keepRow, m_model->rowCount() - 1)));
        m_keepRow = -1;
    } else if (first && m_keepRow < 0 && m_model->rowCount() > 0) {
        ListHits->setCurrentIndex(m_model->index(0));
    }
    if (more)
        m_portion->start();
    else
        m_search.reset();
    showCount();
}

void SearchPanel::showCount()
{
    const int count = m_model->rowCount();
    // "Nothing" shows only once the search is over. While portions are still coming, even zero is
    // shown as a count.
    if (count == 0 && !m_search)
        lblHits->setText(Translate(QStringLiteral("SearchNothing")));
    else
        lblHits->setText(Translate(QStringLiteral("SearchHits")) + u' ' + QString::number(count));
}

void SearchPanel::moveCurrent(int steps)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const int row = ListHits->currentIndex().row();
    // With no current row, any move lands on row 0. Otherwise the move is clamped: with 10 rows,
    // PageDown of 5 from row 8 gives 13, which becomes 9.
    ListHits->setCurrentIndex(m_model->index(qBound(0, row < 0 ? 0 : row + steps, count - 1)));
}

void SearchPanel::openHit(int row)
{
    if (!m_store || row < 0 || row >= m_model->rowCount())
        return;
    const SearchHit hit = m_model->hit(row);
    ListHits->setCurrentIndex(m_model->index(row));
    // The table window's own event loop must not see the list change under it.
    m_portion->stop();
    bool found = false;
    // Each step needs the one before it: the folder must be found, a table or line hit also needs
    // its table, and a line hit needs its UID in TVal. An error is shown and leaves found false.
    RunShowingErrors(this, [&] {
        found = m_store->TFol.findKey({hit.folder})
                && (hit.kind == SearchHit::Kind::Folder || m_store->TTbl.findKey({hit.folder, hit.table}))
                && (hit.kind != SearchHit::Kind::Line || m_store->TVal.locate({QStringLiteral("UID")}, {hit.uid}));
    });
    if (found && hit.kind == SearchHit::Kind::Folder) {
        Q_EMIT showFolder(hit.folder);
        finish();
        return;
    }
    // A hit that is gone (changed by the table window since) is simply looked for again.
    if (found)
        Q_EMIT openTable();
    // The query is run again whether the hit was opened or was gone, keeping the current row.
    refresh();
}

bool SearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == edSearch || watched == ListHits) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Page is the number of rows that fit in the viewport, at least 1. For example, a
        // 200-pixel viewport with 20-pixel rows gives 10.
        const int page = qMax(1, ListHits->viewport()->height() / qMax(1, ListHits->sizeHintForRow(0)));
        switch (key->key()) {
        case Qt::Key_Escape:
            finish();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter right after typing looks for what was typed first.
            if (m_pause->isActive())
                startSearch();
            openHit(ListHits->currentIndex().row());
            return true;
        case Qt::Key_Down:
            moveCurrent(1);
            return true;
        case Qt::Key_Up:
            moveCurrent(-1);
            return true;
        case Qt::Key_PageDown:
            moveCurrent(page);
            return true;
        case Qt::Key_PageUp:
            moveCurrent(-page);
            return true;
        default:
            break;
        }
    }
    // Any other event, and keys not handled above, go on to the watched widget as usual.
    return QWidget::eventFilter(watched, event);
}
