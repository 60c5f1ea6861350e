/*
 * Shows a QListWidget with FixedHeightDelegate and measures its rows, to prove that the height
 * comes from the delegate and not from the font. Each case sets a font size in pixels and the
 * height to expect.
 */
#include "FixedHeightDelegate.h"

#include <QFont>
#include <QListWidget>
#include <gtest/gtest.h>

namespace {

struct HeightCase {
    const char* name;
    int fontPixels;
    int itemHeight;
};

// Fonts well above and below the line height: the line keeps its height.
const HeightCase heightCases[] = {
    { "largeFont", 40, vesper::FixedHeightDelegate::designItemHeight },
    { "smallFont", 6, vesper::FixedHeightDelegate::designItemHeight },
    { "otherHeight", 40, 24 },
};

class FixedHeightDelegate : public ::testing::TestWithParam<HeightCase> { };

TEST_P(FixedHeightDelegate, EveryLineHasTheGivenHeight)
{
    const HeightCase& c = GetParam();
    QListWidget list;
    QFont font = list.font();
    font.setPixelSize(c.fontPixels);
    list.setFont(font);
    // The font is already set here, so the rows are measured with it. In "otherHeight" a 40 pixel
    // font must still give rows of 24.
    list.setItemDelegate(new vesper::FixedHeightDelegate(&list, c.itemHeight));
    // The empty string checks that a line without text keeps the height too.
    list.addItems({ QStringLiteral("first"), QStringLiteral("second line"), QString() });
    list.resize(200, 200);
    list.show();
    for (int row = 0; row < list.count(); ++row)
        EXPECT_EQ(list.visualItemRect(list.item(row)).height(), c.itemHeight) << row;
}

INSTANTIATE_TEST_SUITE_P(Cases, FixedHeightDelegate, ::testing::ValuesIn(heightCases),
    [](const ::testing::TestParamInfo<HeightCase>& paramInfo) { return std::string(paramInfo.param.name); });

} // namespace
