/*
 * Runs the store-wide search panel. Each change to the field restarts a pause timer. When it
 * fires, a StoreSearch is built over the store and hits are fetched in time-limited portions; a
 * zero-interval timer re-arms each portion so events are handled in between. Hits go into a
 * SearchResultsModel shown by the list, and the label shows the running count or that nothing was
 * found. start must hand over a store before any search can run, and finish stops both timers,
 * drops the search and empties the model.
 */
#include "app/search/SearchPanel.h"

#include "app/search/SearchItemDelegate.h"
#include "app/search/SearchResultsModel.h"
#include "app/shell/AppMessages.h"
#include "env/Translation.h"
#include "store/RecordStore.h"
#include "store/StoreSearch.h"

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
    setObjectName(QStringLiteral("searchPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    auto *bar = new QHBoxLayout;
    m_searchEdit = new QLineEdit(this);
    m_searchEdit->setObjectName(QStringLiteral("searchEdit"));
    m_searchEdit->setClearButtonEnabled(true);
    // Keys typed in the field pass through eventFilter, so Up, Down, Enter and Escape act on the
    // hits while the field keeps focus.
    m_searchEdit->installEventFilter(this);
    bar->addWidget(m_searchEdit, 1);
    m_hitsLabel = new QLabel(this);
    m_hitsLabel->setObjectName(QStringLiteral("hitsLabel"));
    bar->addWidget(m_hitsLabel);
    layout->addLayout(bar);

    m_model = new SearchResultsModel(this);
    m_hitList = new QListView(this);
    m_hitList->setObjectName(QStringLiteral("hitList"));
    m_hitList->setUniformItemSizes(true);
    m_hitList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_hitList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_hitList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_hitList->setItemDelegate(new SearchItemDelegate(m_hitList));
    m_hitList->setModel(m_model);
    // The list gets the same key handling as the field, so moving and opening behave alike
    // wherever the focus is.
    m_hitList->installEventFilter(this);
    connect(m_hitList, &QListView::clicked, this, [this](const QModelIndex &index) { openHit(index.row()); });
    layout->addWidget(m_hitList, 1);

    m_pause = new QTimer(this);
    m_pause->setObjectName(QStringLiteral("searchPauseTimer"));
    m_pause->setSingleShot(true);
    m_pause->setInterval(PauseMs);
    // Single-shot and restarted by every change, so the search starts only after PauseMs with no
    // further change.
    connect(m_pause, &QTimer::timeout, this, [this] { startSearch(); });
    m_portion = new QTimer(this);
    m_portion->setObjectName(QStringLiteral("searchPortionTimer"));
    m_portion->setSingleShot(true);
    // Interval zero: the next portion runs after the event loop has handled what is waiting, so
    // typing and painting go between portions.
    m_portion->setInterval(0);
    connect(m_portion, &QTimer::timeout, this, &SearchPanel::searchPortion);
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this] {
        // What was being looked for no longer counts; the new query waits for the typing to pause.
        m_portion->stop();
        m_search.reset();
        m_keepRow = -1;
        m_pause->start();
    });
    // The panel stays hidden until start shows it in place of the covered widgets.
    hide();
}

SearchPanel::~SearchPanel() = default;

void SearchPanel::start(RecordStore &store)
{
    m_searchEdit->setPlaceholderText(translated(QStringLiteral("Search")));
    // Only a hidden panel takes the store and hides the covered widgets; calling start while it
    // shows just refocuses the field and keeps the store it already has.
    if (isHidden()) {
        m_store = &store;
        for (QWidget *widget : std::as_const(m_covered))
            widget->hide();
        show();
    }
    m_searchEdit->setFocus();
    // Selecting the old text lets the next keystroke replace the previous query.
    m_searchEdit->selectAll();
}

void SearchPanel::finish()
{
    m_pause->stop();
    m_portion->stop();
    m_search.reset();
    {
        // Blocking textChanged keeps the clear from arming the pause timer, which would start a
        // search after the panel has closed.
        const QSignalBlocker quiet(m_searchEdit);
        m_searchEdit->clear();
    }
    // An empty query with no store drops the model's reader along with the hits.
    m_model->reset(SearchQuery());
    m_hitsLabel->clear();
    hide();
    for (QWidget *widget : std::as_const(m_covered))
        widget->show();
    // The first covered widget takes the focus back from the field that is being hidden.
    if (!m_covered.isEmpty())
        m_covered.first()->setFocus();
    Q_EMIT finished();
}

void SearchPanel::refresh()
{
    // An invalid current index gives row -1, which restores no row and lets the first hit become
    // current.
    startSearch(m_hitList->currentIndex().row());
}

bool SearchPanel::searching() const
{
    // True also during the pause before a search begins, so text that was typed but not yet
    // searched counts as still searching.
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
    const SearchQuery query(m_searchEdit->text());
    m_search.reset();
    // An empty query or a closed or missing store leaves an empty list, a blank label and no
    // search object.
    if (query.isEmpty() || !m_store || !m_store->isOpen()) {
        m_model->reset(query);
        m_hitsLabel->clear();
        return;
    }
    // The model is given the store so it can read the texts of the hits it shows.
    m_model->reset(query, m_store);
    m_search = std::make_unique<StoreSearch>(*m_store, query);
    // The first portion runs at once and is not left waiting for the portion timer.
    searchPortion();
}

void SearchPanel::searchPortion()
{
    if (!m_search)
        return;
    QList<SearchHit> hits;
    // fetch fills hits for at most PortionMs; its result is used as whether more remains to look
    // at.
    const bool more = m_search->fetch(hits, -1, QDeadlineTimer(PortionMs));
    // True when no hits were shown before this portion, which the first-row selection below relies
    // on.
    const bool first = m_model->rowCount() == 0;
    m_model->append(std::move(hits));
    // The kept row is restored once it exists, or when the search ends with fewer rows it falls
    // back to the last one. For example, a kept row of 7 with 4 hits in all makes row 3 current.
    // With no hits at all, rowCount minus 1 gives index(-1), which is invalid.
    if (m_keepRow >= 0 && (m_keepRow < m_model->rowCount() || !more)) {
        m_hitList->setCurrentIndex(m_model->index(qMin(m_keepRow, m_model->rowCount() - 1)));
        m_keepRow = -1;
    } else if (first && m_keepRow < 0 && m_model->rowCount() > 0) {
        m_hitList->setCurrentIndex(m_model->index(0));
    }
    if (more)
        m_portion->start();
    else
        m_search.reset();
    // The label is updated after m_search may have been reset, so "nothing" shows only once the
    // search has ended.
    showCount();
}

void SearchPanel::showCount()
{
    const int count = m_model->rowCount();
    // While the search still runs, zero hits is shown as a count rather than as nothing found.
    if (count == 0 && !m_search)
        m_hitsLabel->setText(translated(QStringLiteral("SearchNothing")));
    else
        m_hitsLabel->setText(translated(QStringLiteral("SearchHits")) + u' ' + QString::number(count));
}

void SearchPanel::moveCurrent(int steps)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    const int row = m_hitList->currentIndex().row();
    // With no current row, any step lands on row 0; otherwise the row moves by steps and is
    // clamped, so row 2 with steps of -10 becomes row 0.
    m_hitList->setCurrentIndex(m_model->index(qBound(0, row < 0 ? 0 : row + steps, count - 1)));
}

void SearchPanel::openHit(int row)
{
    if (!m_store || row < 0 || row >= m_model->rowCount())
        return;
    const SearchHit hit = m_model->hit(row);
    m_hitList->setCurrentIndex(m_model->index(row));
    // The table window's own event loop must not see the list change under it.
    m_portion->stop();
    bool found = false;
    // Moves the store's sets to the hit's folder, then its table, then its line by UID, each step
    // only if the one before found its key. An exception is shown as an error and leaves found
    // false.
    runShowingErrors(this, [&] {
        found = m_store->folderSet.findKey({hit.folder})
                && (hit.kind == SearchHit::Kind::Folder || m_store->tableSet.findKey({hit.folder, hit.table}))
                && (hit.kind != SearchHit::Kind::Line || m_store->lineSet.locate({QStringLiteral("UID")}, {hit.uid}));
    });
    if (found && hit.kind == SearchHit::Kind::Folder) {
        Q_EMIT showFolder(hit.folder);
        finish();
        return;
    }
    // A hit that is gone (changed by the table window since) is simply looked for again.
    if (found)
        Q_EMIT openTable();
    // Whether or not the table window was asked for, the query runs again with this row kept
    // current.
    refresh();
}

bool SearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_searchEdit || watched == m_hitList) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Page size is the number of rows that fit in the viewport: 200 pixels over 20-pixel rows
        // gives 10. Both qMax calls keep the page at least 1 and avoid a zero divisor.
        const int page = qMax(1, m_hitList->viewport()->height() / qMax(1, m_hitList->sizeHintForRow(0)));
        switch (key->key()) {
        case Qt::Key_Escape:
            finish();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter right after typing looks for what was typed first.
            if (m_pause->isActive())
                startSearch();
            openHit(m_hitList->currentIndex().row());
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
    // Other keys and events go on to the watched widget as usual.
    return QWidget::eventFilter(watched, event);
}
