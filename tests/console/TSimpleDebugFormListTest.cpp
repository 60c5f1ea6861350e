/*
 * Tests the list that owns the console windows: its text summary, the lookup by client number and
 * the disposal of windows. append() moves ownership into the list, so the tests watch windows
 * through QPointer, which turns null once the window is destroyed.
 */
#include "SimpleDebugFrm.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<TSimpleDebugForm> console(int clientNo, const std::string& caption)
{
    auto form = std::make_unique<TSimpleDebugForm>();
    form->clientNo = clientNo;
    form->setCaption(caption);
    return form;
}

TEST(ConsoleListTest, ContentTextListsEveryConsole)
{
    TSimpleDebugFormList list;
    EXPECT_EQ(list.GetContentStr(), "Content of TSimpleDebugFormList: 0\r\n");
    list.append(console(3, "Client 3"));
    list.append(console(12, "bla"));
    std::string text = "stale";
    list.GetContentStr(text);
    EXPECT_EQ(text, "Content of TSimpleDebugFormList: 2\r\n3 Client 3\r\n12 bla\r\n");
}

TEST(ConsoleListTest, FindByClientNoTakesTheFirstMatch)
{
    TSimpleDebugFormList list;
    list.append(console(1, "a"));
    list.append(console(2, "first two"));
    list.append(console(2, "second two"));
    EXPECT_EQ(list.FindByClientNo(7), nullptr);
    EXPECT_EQ(list.FindByClientNo(-1), nullptr);
    ASSERT_NE(list.FindByClientNo(2), nullptr);
    // Two consoles carry number 2; the earlier one, at index 1, is the answer.
    EXPECT_EQ(list.FindByClientNo(2), list.at(1));
    EXPECT_EQ(list.indexOf(list.FindByClientNo(2)), 1);
    EXPECT_EQ(list.indexOf(nullptr), -1);
}

TEST(ConsoleListTest, DeleteAndFreeAndClearDisposeOfTheWindows)
{
    TSimpleDebugFormList list;
    std::vector<QPointer<TSimpleDebugForm>> watched;
    for (int i = 0; i < 4; ++i) {
        list.append(console(i, "c"));
        watched.emplace_back(list.at(i));
    }
    list.append(nullptr);

    // The entries are 0, 1, 2, 3 and an empty one. Removing index 1 leaves four, moves number 2
    // down to index 1 and the empty entry to index 3.
    list.DeleteAndFree(1);
    EXPECT_TRUE(watched[1].isNull());
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.at(1)->clientNo, 2);
    list.DeleteAndFree(3); // an empty entry goes too
    EXPECT_EQ(list.count(), 3);

    // Three entries are left, so 3 is the first index past the end.
    EXPECT_THROW(list.DeleteAndFree(3), std::out_of_range);
    EXPECT_THROW(list.DeleteAndFree(-1), std::out_of_range);
    EXPECT_THROW(list.at(5), std::out_of_range);

    list.Clear();
    EXPECT_EQ(list.count(), 0);
    for (const auto& w : watched)
        EXPECT_TRUE(w.isNull());
    EXPECT_EQ(list.GetContentStr(), "Content of TSimpleDebugFormList: 0\r\n");
}

TEST(ConsoleListTest, DestroyingTheListDisposesOfItsWindows)
{
    QPointer<TSimpleDebugForm> watched;
    {
        // The inner scope ends the list before the check, so its destructor alone has to destroy
        // the window.
        TSimpleDebugFormList list;
        list.append(console(5, "five"));
        watched = list.at(0);
    }
    EXPECT_TRUE(watched.isNull());
}

} // namespace
