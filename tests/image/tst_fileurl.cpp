// The views' file URL (qml/qml/image/fileurl.js): every part of the path
// percent-encoded, and a byte of a name that is no UTF-8 (kept by the program
// as a lone U+DC80..U+DCFF) as that very byte, so that the URL names the file
// of those bytes and the script never throws on such a name.

#include "lqtest.h"

#include "core/nativepath.h"

#include <QFile>
#include <QJSEngine>
#include <QUrl>

class TestFileUrl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QFile script(qEnvironmentVariable("LQ_SOURCE_DIR") + QStringLiteral("/qml/qml/image/fileurl.js"));
        QVERIFY2(script.open(QIODevice::ReadOnly), qPrintable(script.fileName()));
        QString text = QString::fromUtf8(script.readAll());
        // The QML-only pragma is no JavaScript.
        text.remove(QStringLiteral(".pragma library"));
        const QJSValue result = m_engine.evaluate(text);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        m_fromLocalFile = m_engine.globalObject().property(QStringLiteral("fromLocalFile"));
        QVERIFY(m_fromLocalFile.isCallable());
    }

    void url_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << QByteArray("/p/IMG_0001.JPG") << "file:///p/IMG_0001.JPG";
        QTest::newRow("marks of a URL") << QByteArray("/p/a#b?c%d.jpg") << "file:///p/a%23b%3Fc%25d.jpg";
        QTest::newRow("UTF-8") << QByteArray("/p/caf\xC3\xA9.jpg") << "file:///p/caf%C3%A9.jpg";
        QTest::newRow("four-byte UTF-8") << QByteArray("/p/\xF0\x9F\x93\xB7.jpg") << "file:///p/%F0%9F%93%B7.jpg";
        QTest::newRow("no UTF-8") << QByteArray("/p\xFE/IMG_\xFF.mov") << "file:///p%FE/IMG_%FF.mov";
    }
    void url()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, url);
        const QJSValue made = m_fromLocalFile.call({QJSValue(nativepath::decode(path))});
        QVERIFY2(!made.isError(), qPrintable(made.toString()));
        QCOMPARE(made.toString(), url);
        // The URL's path is the file's bytes.
        QCOMPARE(QByteArray::fromPercentEncoding(QUrl(url).path(QUrl::FullyEncoded).toLatin1()), path);
    }

private:
    QJSEngine m_engine;
    QJSValue m_fromLocalFile;
};

LQ_TEST_MAIN_CORE(TestFileUrl)
#include "tst_fileurl.moc"
