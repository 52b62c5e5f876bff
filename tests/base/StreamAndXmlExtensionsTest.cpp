/*
 * Checks two helpers. The first is a bounded read from a QIODevice, which returns a null array
 * when nothing is read, when the length is not positive and when the device is closed. The second
 * is libxml2 document loading and writing. Loading gives a null pointer for a missing path, a
 * folder or text that is malformed or not XML, and it leaves entities unexpanded and unfetched.
 * Writing indents the tree and fails for a null document or a path whose folder does not exist.
 */
#include "FakeMac.h"
#include "base/InputStreamExtensions.h"
#include "base/Utility.h"
#include "base/XMLDocumentExtensions.h"

#include <QBuffer>

#include <gtest/gtest.h>
#include <libxml/tree.h>

TEST(InputStreamExtensions, OneBoundedReadPerCall)
{
    QBuffer stream;
    stream.setData("hello");
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    EXPECT_EQ(InputStreamExtensions::readData(stream, 3), "hel");
    // A read shorter than asked returns what is left. Only a read at the end returns null.
    EXPECT_EQ(InputStreamExtensions::readData(stream, 10), "lo");
    EXPECT_TRUE(InputStreamExtensions::readData(stream, 10).isNull()); // at the end
    stream.seek(0);
    // Back at the start, a zero or negative length still gives null without reading.
    EXPECT_TRUE(InputStreamExtensions::readData(stream, 0).isNull());
    EXPECT_TRUE(InputStreamExtensions::readData(stream, -1).isNull());
    // A length taken from a hostile header does not allocate that much.
    EXPECT_EQ(InputStreamExtensions::readData(stream, qint64(1) << 40), "hello");

    QBuffer closed;
    // A QBuffer that was never opened reads as null.
    EXPECT_TRUE(InputStreamExtensions::readData(closed, 4).isNull());
}

TEST(XMLDocumentExtensions, LoadsAndWritesDocuments)
{
    FakeMac mac;
    const QString source = mac.writeFile("/Library/a.xml", "<root><item id=\"1\">x</item></root>");
    const XmlDocumentPtr document = XMLDocumentExtensions::xmlDocumentWithContentsOfFile(source);
    ASSERT_TRUE(document);
    // get() hands the raw document to the libxml2 calls.
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlDocGetRootElement(document.get())->name),
                 "root");

    const QString copy = mac.scratch() + "/copy.xml";
    ASSERT_TRUE(XMLDocumentExtensions::writeToFile(document.get(), copy));
    const QString written = Utility::getFilePathContents(copy);
    // The written form puts each element on its own line, indented by two spaces under its parent.
    EXPECT_TRUE(written.contains("<root>\n  <item id=\"1\">x</item>\n</root>"))
        << written.toStdString();
    // The written copy loads again.
    EXPECT_TRUE(XMLDocumentExtensions::xmlDocumentWithContentsOfFile(copy));

    EXPECT_FALSE(
        XMLDocumentExtensions::writeToFile(document.get(), mac.scratch() + "/no/such/x.xml"));
    EXPECT_FALSE(XMLDocumentExtensions::writeToFile(nullptr, copy));
}

TEST(XMLDocumentExtensions, BadInputGivesNull)
{
    FakeMac mac;
    const struct
    {
        const char *name;
        QString path;
    } rows[] = {
        {"empty path", QString()},
        {"missing", mac.path("/Library/absent.xml")},
        {"folder", mac.path("/Library")},
        {"malformed", mac.writeFile("/Library/bad.xml", "<root><open></root>")},
        {"not xml", mac.writeFile("/Library/text.xml", "plain text")},
    };
    // Every row must load as a null pointer, named by row in any failure message.
    for (const auto &row : rows)
        EXPECT_FALSE(XMLDocumentExtensions::xmlDocumentWithContentsOfFile(row.path)) << row.name;
}

TEST(XMLDocumentExtensions, EntitiesAreNeverExpandedOrFetched)
{
    FakeMac mac;
    // The external entity points at a file whose text must not appear in the parsed content. Only
    // that text is checked for.
    const QString secret = mac.writeFile("/Library/secret", "top secret");
    const QString path = mac.writeFile("/Library/entity.xml",
                                       "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret.toUtf8()
                                           + "\"><!ENTITY w \"wide\">]><r>&s;&w;</r>");
    const XmlDocumentPtr document = XMLDocumentExtensions::xmlDocumentWithContentsOfFile(path);
    ASSERT_TRUE(document);
    // xmlNodeGetContent returns an allocated copy, which is turned into a QString before xmlFree
    // releases it.
    xmlChar *content = xmlNodeGetContent(xmlDocGetRootElement(document.get()));
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    EXPECT_FALSE(text.contains("top secret"));
}
