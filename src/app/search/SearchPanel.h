#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QTimer;
class SearchResultsModel;
class StoreSearch;
class RecordStore;

// The main window's search over the whole store: a field and the hits below it, in place of the table list.
// The search starts when the typing pauses and runs in short portions between the events, so that typing is never
// held up; the hits appear as they are found. Up and Down in the field move through the hits, Enter or a click
// opens one, Escape closes the search and shows the folder that was shown before.
class SearchPanel : public QWidget
{
    Q_OBJECT

public:
    // How long typing must pause before the search starts, and the longest a portion of the search may run.
    static constexpr int PauseMs = 150;
    static constexpr int PortionMs = 10;

    explicit SearchPanel(QWidget *parent = nullptr);
    ~SearchPanel() override;

    // Widgets that the panel takes the place of while it shows.
    void setCovered(const QList<QWidget *> &widgets) { m_covered = widgets; }

    // Shows the panel over `store` with the field focused and its text selected.
    void start(RecordStore &store);
    // Clears the search and hides the panel; the owner then shows its folder again (finished).
    void finish();
    // Runs the query again (after the store may have changed), keeping the current hit's place.
    void refresh();
    // Opens the hit at `row`: a folder is shown in the window, a table or a line opens the table window.
    void openHit(int row);
    // Whether hits are still being looked for.
    bool searching() const;
    int hitCount() const;

Q_SIGNALS:
    // The store is on the table of the chosen hit (and on its line): the owner shows the table window.
    void openTable();
    // The user chose a folder: the owner makes it the folder it shows (the search then finishes).
    void showFolder(const QString &folder);
    // The search closed: the owner moves the store back to the folder it shows, which opening hits may have moved.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_searchEdit = nullptr;
    QLabel *m_hitsLabel = nullptr;
    QListView *m_hitList = nullptr;

    // Starts the query of the field anew; the hit at keepRow becomes current again once it is found.
    void startSearch(int keepRow = -1);
    void searchPortion();
    void showCount();
    void moveCurrent(int steps);

    RecordStore *m_store = nullptr;
    QList<QWidget *> m_covered;
    SearchResultsModel *m_model = nullptr;
    std::unique_ptr<StoreSearch> m_search;
    QTimer *m_pause = nullptr;
    QTimer *m_portion = nullptr;
    int m_keepRow = -1;
};
