// Pictures that could not be saved are told once per cause: the folder and
// what went wrong there. Further pictures lost the same way add to the
// message that is shown; a message the user has closed is told anew.

#include "lqtest.h"

#include "shell/messagemodel.h"
#include "shell/savefailurenotice.h"

#include <QPointer>

namespace {

// The two arguments of one onSaveFailed() call, so a data row can list a series of failures in
// order.
struct Failure
{
    QString folder;
    QString reason;
};

} // namespace

// Test data columns hold their values as metatypes, so addColumn() and QFETCH need this
// declaration. The macro specialises a Qt template and has to stand at global scope, outside the
// unnamed namespace above.
Q_DECLARE_METATYPE(QList<Failure>)

class TestSaveFailureNotice : public QObject
{
    Q_OBJECT

private:
    // Messages in the order they were announced. The guarded pointers turn null when a message is
    // deleted elsewhere, but their entries stay, so the size counts announcements and not living
    // messages.
    QList<QPointer<MessageModel>> m_shown;

    void cleanShown()
    {
        // An entry whose message is already gone yields null, and deleting null does nothing, so
        // no message is deleted twice.
        for (const QPointer<MessageModel>& message : qAsConst(m_shown))
            delete message.data();
        m_shown.clear();
    }

private Q_SLOTS:
    // QtTest calls this after each data row too, also when a check failed and left the test early.
    // Each row therefore starts with an empty m_shown, which the size checks rely on.
    void cleanup() { cleanShown(); }

    void oneMessagePerCause_data()
    {
        QTest::addColumn<QList<Failure>>("failures");
        QTest::addColumn<QStringList>("messages"); // a fragment of each message shown, in order

        const QString full = QStringLiteral("/media/card/pictures");
        const QString other = QStringLiteral("/home/me/Pictures");
        const QString noSpace = QStringLiteral("write failed: No space left on device");
        // Only the part after the colon is expected in the message, with a small first letter:
        // this becomes "read-only file system", the same cause as a failed renaming with that
        // error.
        const QString readOnly = QStringLiteral("cannot create a file in /home/me/Pictures: Read-only file system");
        const QString gone = QStringLiteral("the folder is not there (card removed?)");
        QTest::newRow("one picture")
            << QList<Failure>{{full, noSpace}}
            << QStringList{QStringLiteral("A picture could not be saved in the folder\n/media/card/pictures\n"
                                          "because of: no space left on device.")};
        // The third folder differs by a trailing slash and must still count as the same one,
        // giving 3 pictures in one message that shows the path without the slash.
        QTest::newRow("three pictures of one cause")
            << QList<Failure>{{full, noSpace}, {full, noSpace}, {full + QLatin1Char('/'), noSpace}}
            << QStringList{QStringLiteral("3 pictures could not be saved in the folder\n/media/card/pictures\n")};
        // The step that failed differs from picture to picture; the cause does not.
        QTest::newRow("same error, different step")
            << QList<Failure>{{other, readOnly},
                              {other, QStringLiteral("cannot be named DSC_0002.JPG: Read-only file system")}}
            << QStringList{QStringLiteral("2 pictures could not be saved in the folder\n/home/me/Pictures\n"
                                          "because of: read-only file system.")};
        // The third failure returns to the first folder after another message has been shown. It
        // must raise that first message to 2, not open a third one.
        QTest::newRow("two folders")
            << QList<Failure>{{full, noSpace}, {other, noSpace}, {full, noSpace}}
            << QStringList{QStringLiteral("2 pictures could not be saved in the folder\n/media/card/pictures"),
                           QStringLiteral("A picture could not be saved in the folder\n/home/me/Pictures")};
        // This reason has no step before a colon, so it is expected whole.
        QTest::newRow("two causes in one folder")
            << QList<Failure>{{full, noSpace}, {full, QStringLiteral("no folder to save in")}}
            << QStringList{QStringLiteral("A picture could not be saved in the folder\n/media/card/pictures\n"
                                          "because of: no space left on device."),
                           QStringLiteral("because of: no folder to save in.")};
        // A folder that has gone is said to be so, not a failure in it.
        QTest::newRow("folder not there")
            << QList<Failure>{{full, gone}, {full, gone}}
            << QStringList{QStringLiteral("The save folder\n/media/card/pictures\nis not there (card removed?).\n"
                                          "2 pictures could not be saved")};
    }

    void oneMessagePerCause()
    {
        QFETCH(QList<Failure>, failures);
        QFETCH(QStringList, messages);
        SaveFailureNotice notice;
        // Connected before the first failure, as a message is announced when it is first needed.
        // Sender and receiver share a thread, so the lambda has run by the time onSaveFailed()
        // returns.
        connect(&notice, &SaveFailureNotice::displayMessage, this,
                [this](MessageModel* message) { m_shown << message; });
        for (const Failure& failure : failures)
            notice.onSaveFailed(failure.folder, failure.reason);
        // Comes before the loop, so that at(i) stays within m_shown; it also catches a message
        // shown once too often.
        QCOMPARE(m_shown.size(), messages.size());
        for (int i = 0; i < messages.size(); ++i) {
            QVERIFY(m_shown.at(i));
            // The text is read after all failures are in, so it must hold the final count although
            // the message was announced at the first failure.
            QVERIFY2(m_shown.at(i)->message().contains(messages.at(i)), qPrintable(m_shown.at(i)->message()));
            // Told what the program did and what the user can do.
            QVERIFY(m_shown.at(i)->message().contains(QStringLiteral("not copied to this computer")));
            QVERIFY(m_shown.at(i)->message().contains(QStringLiteral("choose another save folder")));
            // It waits for the user.
            QCOMPARE(m_shown.at(i)->timeout(), quint64(0));
            // The cast is needed because QCOMPARE takes two values of the same type.
            QCOMPARE(m_shown.at(i)->buttonMask(), int(MSG_OK));
        }
    }

    // Not copied is not lost: a picture that stays on the camera's card is
    // said to be there still, and one that does not is not said to be.
    void pictureOnTheCardIsSaidToBeThere_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QList<bool>>("onCard"); // per picture, in order
        // The whole text, not a fragment: a sentence about the camera's card that should not be
        // there fails the row as well.
        QTest::addColumn<QString>("told");
        const QString gone = QStringLiteral("the folder is not there (card removed?)");
        const QString noSpace = QStringLiteral("write failed: No space left on device");
        QTest::newRow("folder not there, on the card")
            << gone << QList<bool>{true}
            << QStringLiteral("The save folder\n/media/card/pictures\nis not there (card removed?).\nA picture could "
                              "not be saved; it was not copied to this computer. It is still on the camera's card.\n"
                              "Nothing was saved anywhere else. Put the card back or choose another save folder in "
                              "the settings.");
        // With no picture on the card, the sentence about the card is left out entirely.
        QTest::newRow("folder not there, buffer memory")
            << gone << QList<bool>{false}
            << QStringLiteral("The save folder\n/media/card/pictures\nis not there (card removed?).\nA picture could "
                              "not be saved; it was not copied to this computer.\nNothing was saved anywhere else. "
                              "Put the card back or choose another save folder in the settings.");
        // The closing advice follows the cause: a full disk asks for room, while a missing folder
        // asks for the card to be put back.
        QTest::newRow("disk full, on the card")
            << noSpace << QList<bool>{true}
            << QStringLiteral("A picture could not be saved in the folder\n/media/card/pictures\nbecause of: no space "
                              "left on device.\nIt was not copied to this computer. It is still on the camera's "
                              "card.\nMake room there or choose another save folder in the settings.");
        // When all pictures are on the card the text says "They are", without a number.
        QTest::newRow("three on the card")
            << noSpace << QList<bool>{true, true, true}
            << QStringLiteral("3 pictures could not be saved in the folder\n/media/card/pictures\nbecause of: no "
                              "space left on device.\nThey were not copied to this computer. They are still on the "
                              "camera's card.\nMake room there or choose another save folder in the settings.");
        // A mix is told with a number: true, false, true gives 3 pictures lost and "2 of them"
        // still on the card.
        QTest::newRow("two of three on the card")
            << gone << QList<bool>{true, false, true}
            << QStringLiteral("The save folder\n/media/card/pictures\nis not there (card removed?).\n3 pictures "
                              "could not be saved; they were not copied to this computer. 2 of them are still on the "
                              "camera's card.\nNothing was saved anywhere else. Put the card back or choose another "
                              "save folder in the settings.");
    }

    void pictureOnTheCardIsSaidToBeThere()
    {
        QFETCH(QString, reason);
        QFETCH(QList<bool>, onCard);
        QFETCH(QString, told);
        SaveFailureNotice notice;
        connect(&notice, &SaveFailureNotice::displayMessage, this,
                [this](MessageModel* message) { m_shown << message; });
        // The reason and folder stay the same while the last argument changes from picture to
        // picture.
        for (bool kept : onCard)
            notice.onSaveFailed(QStringLiteral("/media/card/pictures"), reason, true, kept);
        // Whether a picture is on the card is not part of the cause, so mixed values still end in
        // one message.
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first()->message(), told);
    }

    // Once the user has closed the message, the next failure of the same
    // cause is a new message counting from one.
    void closedMessageIsToldAnew()
    {
        SaveFailureNotice notice;
        connect(&notice, &SaveFailureNotice::displayMessage, this,
                [this](MessageModel* message) { m_shown << message; });
        const QString folder = QStringLiteral("/media/full");
        const QString reason = QStringLiteral("write failed: No space left on device");
        notice.onSaveFailed(folder, reason);
        notice.onSaveFailed(folder, reason);
        QCOMPARE(m_shown.size(), 1);
        // While the message is open, it can be looked up by the same folder and reason that caused
        // it.
        QCOMPARE(notice.openMessage(folder, reason), m_shown.first().data());
        // Answers the message as the user would; from then on the notice must no longer find it
        // under this cause.
        m_shown.first()->acceptMessage();
        QVERIFY(!notice.openMessage(folder, reason));
        notice.onSaveFailed(folder, reason);
        QCOMPARE(m_shown.size(), 2);
        // "A picture" is the wording for a count of one. Had the two earlier failures been carried
        // over, the text would start with "3 pictures".
        QVERIFY(m_shown.last()->message().startsWith(QStringLiteral("A picture could not be saved")));

        // A message that goes without being answered is forgotten too.
        delete m_shown.last().data();
        // The deleted message was never accepted, so the notice has to notice the deletion itself.
        // Adding to the old message would leave m_shown at 2; a new one makes it 3, with the null
        // entry still counted.
        notice.onSaveFailed(folder, reason);
        QCOMPARE(m_shown.size(), 3);
    }
};

LQ_TEST_MAIN_CORE(TestSaveFailureNotice)
#include "tst_savefailurenotice.moc"
