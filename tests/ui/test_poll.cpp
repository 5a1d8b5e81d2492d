#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "gui/gui_support.hpp"
#include "support/gate.hpp"
#include "support/stderr_capture.hpp"
#include "support/task_hold.hpp"
#include "support/temp_tree.hpp"
#include "tasks/tasks.hpp"
#include "ui/dialogs.hpp"
#include "ui/poll.hpp"
#include "ui/windows.hpp"

using namespace conferexml;
namespace cxt = conferexml::testing;
namespace fs = conferexml::fs;

namespace {

// A message of the given kind carrying the number i.
WorkerMessage numbered(int i, const char* type = "progress") {
    const std::string_view kind(type);
    if (kind == "complete") {
        return complete_message(i);
    }
    if (kind == "status") {
        return status_text_message(std::to_string(i));
    }
    return progress_message(i);
}

int number_of(const WorkerMessage& m) {
    return std::visit(Overloaded{
                          [](const ProgressMessage& p) { return static_cast<int>(p.value); },
                          [](const StatusTextMessage& s) { return std::stoi(s.text); },
                          [](const CompleteMessage& c) { return std::any_cast<int>(c.payload); },
                          [](const auto&) { return -9999; },
                      },
                      m);
}

// The values a window applied, when (in milliseconds from the start), and
// in which round of the event loop (a zero-time timer counts the rounds):
// values applied in one round were applied by one run of the poll.
struct Applied {
    QElapsedTimer clock;
    QList<int> values;
    QList<qint64> at;
    QList<int> round;
    int rounds = 0;
    QTimer counter;

    Applied() {
        counter.setInterval(0);
        QObject::connect(&counter, &QTimer::timeout, [this] { ++rounds; });
        counter.start();
    }
    void take(int value) {
        values << value;
        at << clock.elapsed();
        round << rounds;
    }
    // How many distinct rounds (poll runs) applied the values.
    int runs() const {
        QList<int> distinct = round;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        return static_cast<int>(distinct.size());
    }
};

// Waits, without letting any poll run, until the queue's task has ended.
bool wait_finished(const MessageQueue& queue) {
    QElapsedTimer waited;
    waited.start();
    while (!queue.finished()) {
        if (waited.elapsed() > 10000) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

class PollTest : public QObject {
    Q_OBJECT

    QWidget* launcher = nullptr;
    int error_boxes = 0;

    QWidget* open_window() {
        QWidget* w = new_window(QStringLiteral("tarefa"));
        w->resize(200, 100);
        w->show();
        return w;
    }

    // `count` numbered status messages waiting before a window starts to
    // poll them into `applied`.
    QWidget* poll_waiting_statuses(int count, Applied& applied) {
        auto queue = std::make_shared<MessageQueue>();
        for (int i = 0; i < count; ++i) {
            queue->push(numbered(i, "status"));
        }
        QWidget* w = open_window();
        applied.clock.start();
        start_polling(w, queue, [&applied](const WorkerMessage& m) { applied.take(number_of(m)); });
        return w;
    }

  private slots:
    void init() {
        reset_shell_for_tests();
        launcher = new QWidget;
        register_launcher(launcher);
        error_boxes = 0;
        dialogs().show_error = [this](const QString&, const QString&) { ++error_boxes; };
    }

    void cleanup() {
        join_all_tasks();
        delete launcher;
        QCoreApplication::processEvents();
    }

    // Posted at once, applied one per run, in order, every ~100 ms (only
    // long runs of progress reports are shortened, see below).
    void burstOfFiftyIsAppliedOnePerRunInOrder() {
        Applied result;
        QWidget* w = poll_waiting_statuses(50, result);
        const QList<int>& applied = result.values;
        const QList<qint64>& at = result.at;
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 50, 15000);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(applied[i], i);
        }
        QVERIFY2(at[0] >= 90, qPrintable(QString::number(at[0])));
        for (int i = 1; i < 50; ++i) {
            QVERIFY2(at[i] - at[i - 1] >= 85,
                     qPrintable(
                         QStringLiteral("gap %1 before message %2").arg(at[i] - at[i - 1]).arg(i)));
        }
        QVERIFY(at[49] >= 4500);
        w->close();
    }

    // A window hundreds of messages behind (several per folder of a long
    // run) applies all but the last ten in one run, in order, and the last
    // ten one per run: its task's end shows within about a second.
    void backlogIsAppliedAtOnceDownToTheLastTen() {
        Applied result;
        QWidget* w = poll_waiting_statuses(300, result);
        const QList<int>& applied = result.values;
        const QList<qint64>& at = result.at;
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 300, 5000);
        for (int i = 0; i < 300; ++i) {
            QCOMPARE(applied[i], i);
        }
        // The first 290 in one run, then one run for each of the last ten.
        QCOMPARE(result.round[289], result.round[0]);
        QCOMPARE(result.runs(), 11);
        for (int i = 290; i < 300; ++i) {
            QVERIFY2(at[i] - at[i - 1] >= 85, qPrintable(QString::number(i)));
        }
        w->close();
    }

    // Once the task has ended, everything but the last two polls' worth is
    // applied in one run and the last two one per run; while it runs, one
    // per run as before.
    void endOfTheTaskIsShownAtOnceButItsLastStepsOnePerRun_data() {
        QTest::addColumn<int>("ends_after");  // values applied when the task ends
        QTest::newRow("the task still runs") << -1;
        QTest::newRow("the task ended before the first poll") << 0;
        QTest::newRow("the task ends after three polls") << 3;
    }

    void endOfTheTaskIsShownAtOnceButItsLastStepsOnePerRun() {
        QFETCH(int, ends_after);
        constexpr int kCount = 20;
        auto queue = std::make_shared<MessageQueue>();
        cxt::TaskEndHold hold;
        start_task(queue, [queue] {
            for (int i = 0; i < kCount; ++i) {
                queue->push(numbered(i, "status"));
            }
        });
        int ended_at = -1;
        if (ends_after == 0) {
            hold.release();
            QVERIFY(wait_finished(*queue));
            ended_at = 0;
        } else {
            QVERIFY(gui_testing::wait_until([&] { return hold.reached(); }));
            QVERIFY(!queue->finished());
        }
        QWidget* w = open_window();
        Applied result;
        result.clock.start();
        start_polling(w, queue, [&result](const WorkerMessage& m) { result.take(number_of(m)); });
        if (ends_after > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(result.values.size() >= ends_after, 5000);
            ended_at = static_cast<int>(result.values.size());
            hold.release();
            QVERIFY(wait_finished(*queue));
        }
        QTRY_COMPARE_WITH_TIMEOUT(result.values.size(), kCount, 15000);
        QVERIFY(gui_testing::let_polls_pass(3));
        QCOMPARE(result.values.size(), kCount);
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(result.values[i], i);
        }
        if (ended_at < 0) {
            QCOMPARE(result.runs(), kCount);
        } else {
            // One per run until the end, then one run down to the last two,
            // then one run for each of them.
            QCOMPARE(result.runs(), ended_at + 3);
            QCOMPARE(result.round[kCount - 3], result.round[ended_at]);
            QVERIFY(result.round[kCount - 2] != result.round[kCount - 3]);
            QVERIFY(result.round[kCount - 1] != result.round[kCount - 2]);
        }
        w->close();
    }

    // A message of the backlog that closes the window ends the catch-up,
    // whether the task still runs or has ended.
    void backlogStopsAtTheMessageThatClosesTheWindow_data() {
        QTest::addColumn<bool>("task_ended");
        QTest::newRow("the task still runs") << false;
        QTest::newRow("the task has ended") << true;
    }

    void backlogStopsAtTheMessageThatClosesTheWindow() {
        QFETCH(bool, task_ended);
        auto queue = std::make_shared<MessageQueue>();
        for (int i = 0; i < 100; ++i) {
            queue->push(numbered(i, i == 20 ? "complete" : "status"));
        }
        if (task_ended) {
            queue->finish();
        }
        QPointer<QWidget> w(open_window());
        w->setAttribute(Qt::WA_DeleteOnClose, true);
        QList<int> applied;
        start_polling(w, queue, [&](const WorkerMessage& m) {
            applied << number_of(m);
            if (std::holds_alternative<CompleteMessage>(m)) {
                w->close();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 5000);
        QVERIFY(gui_testing::let_polls_pass(3));
        QCOMPARE(applied.size(), 21);
        QCOMPARE(applied.last(), 20);
    }

    // A task reporting per file: hundreds of progress reports for one bar
    // waiting at once cost one run, not a minute; what follows them keeps
    // its order.
    void longProgressRunIsAppliedAsItsLastReport() {
        auto queue = std::make_shared<MessageQueue>();
        queue->push(numbered(-1, "status"));
        for (int i = 1; i <= 600; ++i) {
            queue->push(numbered(i));
        }
        queue->push(numbered(1000, "complete"));
        QWidget* w = open_window();
        Applied runs;
        QStringList applied;
        start_polling(w, queue, [&](const WorkerMessage& m) {
            applied << QString(wire_name(m)) + QString::number(number_of(m));
            runs.take(number_of(m));
        });
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 3, 5000);
        QCOMPARE(applied, QStringList({"status-1", "progress600", "complete1000"}));
        // The 600 reports took one run: three runs in all.
        QCOMPARE(runs.runs(), 3);
        QVERIFY(gui_testing::let_polls_pass(3));
        QCOMPARE(applied.size(), 3);
        w->close();
    }

    void closedWindowTakesNothingMoreAndTheTaskCompletes_data() {
        QTest::addColumn<bool>("delete_on_close");
        QTest::addColumn<bool>("ends_its_queue");
        QTest::newRow("deleted") << true << false;
        // The object outlives the close, so the pending run does fire.
        QTest::newRow("kept") << false << false;
        // The task's end makes a backlog to catch up with: still nothing.
        QTest::newRow("deleted, the task ends its queue") << true << true;
        QTest::newRow("kept, the task ends its queue") << false << true;
    }

    void closedWindowTakesNothingMoreAndTheTaskCompletes() {
        QFETCH(bool, delete_on_close);
        QFETCH(bool, ends_its_queue);
        cxt::TempDir dir;
        auto queue = std::make_shared<MessageQueue>();
        queue->push(numbered(0));
        QPointer<QWidget> w(open_window());
        w->setAttribute(Qt::WA_DeleteOnClose, delete_on_close);
        QList<int> applied;
        start_polling(w, queue, [&](const WorkerMessage& m) { applied << number_of(m); });
        cxt::Gate gate;
        const fs::path out = dir / "feito.txt";
        auto routine = [&gate, queue, out] {
            gate.wait();
            for (int i = 1; i <= 5; ++i) {
                queue->push(numbered(i));
            }
            cxt::write_file(out, "ok");
        };
        if (ends_its_queue) {
            start_task(queue, routine);
        } else {
            start_task(routine);
        }
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, 5000);
        QTest::qWait(30);  // the next run is now pending
        w->close();
        gate.release();
        join_all_tasks();
        QVERIFY(gui_testing::let_polls_pass(5));
        QCOMPARE(applied, QList<int>{0});
        QVERIFY(fs::exists(out));
        QCOMPARE(queue->finished(), ends_its_queue);
        QCOMPARE(error_boxes, 0);
        // Nothing was even taken from the queue.
        int left = 0;
        while (queue->try_pop()) {
            ++left;
        }
        QCOMPARE(left, 5);
        if (!delete_on_close) {
            delete w.data();
        }
    }

    void throwingHandlerIsReportedAndThePollGoesOn() {
        auto queue = std::make_shared<MessageQueue>();
        for (int i = 0; i < 5; ++i) {
            queue->push(numbered(i));
        }
        QWidget* w = open_window();
        QList<int> applied;
        cxt::StderrCapture err;
        start_polling(w, queue, [&](const WorkerMessage& m) {
            applied << number_of(m);
            if (number_of(m) == 1) {
                throw std::runtime_error("mensagem ruim");
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 5, 5000);
        const QString text = QString::fromStdString(err.text());
        QCOMPARE(applied, (QList<int>{0, 1, 2, 3, 4}));
        QVERIFY2(text.contains(QStringLiteral("mensagem ruim")), qPrintable(text));
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QCOMPARE(error_boxes, 0);
        w->close();
    }

    // A handling that closes the window ends the poll in that same run.
    void handlingThatClosesTheWindowEndsThePoll() {
        auto queue = std::make_shared<MessageQueue>();
        for (int i = 0; i < 3; ++i) {
            queue->push(numbered(i));
        }
        QPointer<QWidget> w(open_window());
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        QList<int> applied;
        start_polling(w, queue, [&](const WorkerMessage& m) {
            applied << number_of(m);
            w->close();
        });
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 1, 5000);
        QVERIFY(gui_testing::let_polls_pass(4));
        QCOMPARE(applied, QList<int>{0});
        delete w.data();
    }
};

QTEST_MAIN(PollTest)
#include "test_poll.moc"
