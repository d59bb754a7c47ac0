// Records built byte by byte from the BBS's offset tables, without the
// program's structures, then read through them: a field in the wrong place
// or of the wrong width shows as a wrong value here.
#include <gtest/gtest.h>

#include <cstring>

#include "vorlapi/VORLAPI.h"

namespace {

struct Bytes {
    unsigned char data[256] = {};
    void Text(int offset, const char* text) { std::memcpy(data + offset, text, std::strlen(text)); }
    void Raw(int offset, std::initializer_list<unsigned char> bytes) {
        for (unsigned char b : bytes) data[offset++] = b;
    }
};

template <typename Record>
Record As(const Bytes& bytes) {
    Record record;
    static_assert(sizeof record == sizeof bytes.data);
    std::memcpy(&record, bytes.data, sizeof record);
    return record;
}

TEST(Layout, UserRecord) {
    Bytes b;
    b.Text(0, "Name that fills all thirty one");  // 30 characters and the NUL at 30
    b.Text(31, "fifteen chars!!");                // 15 characters, NUL at 46
    b.Text(47, "City");
    b.Text(78, "123456789012");
    b.Text(91, "12-31-99");
    b.Raw(133, {0xFB, 0xFF});  // SecurityLevel -5
    b.Raw(135, {0x01, 0x00});  // NumberOfCalls
    b.Raw(147, {0x02, 0x00});  // LockedOutFlag
    b.Raw(149, {0xFF, 0xFF});  // MarkedForDeletionFlag
    b.Raw(165, {0x01, 0x00, 0x00, 0x00});
    b.Raw(181, {0xFF, 0xFF, 0xFF, 0xFF});
    b.Text(191, "01-01-00");
    b.Text(200, "Alias");
    b.Raw(233, {0x00, 0x00, 0x01, 0x00});
    b.Raw(237, {0x07, 0x00});
    b.Raw(255, {0xEE});

    USERSDATA user = As<USERSDATA>(b);
    EXPECT_STREQ(user.Name, "Name that fills all thirty one");
    EXPECT_STREQ(user.Password, "fifteen chars!!");
    EXPECT_STREQ(user.CityAndState, "City");
    EXPECT_STREQ(user.PhoneNumber, "123456789012");
    EXPECT_STREQ(user.Birthday, "12-31-99");
    EXPECT_EQ(int64_t(user.SecurityLevel), -5);
    EXPECT_EQ(int64_t(user.NumberOfCalls), 1);
    EXPECT_EQ(int64_t(user.LockedOutFlag), 2);
    EXPECT_EQ(int64_t(user.MarkedForDeletionFlag), -1);
    EXPECT_EQ(int64_t(user.NumberOfFilesUploaded), 1);
    EXPECT_EQ(int64_t(user.NumberOfMessagesPosted), -1);
    EXPECT_STREQ(user.SubscriptionExpirationDate, "01-01-00");
    EXPECT_STREQ(user.Alias, "Alias");
    EXPECT_EQ(int64_t(user.NumberOfBytesDownloadedToday), 65536);
    EXPECT_EQ(int64_t(user.ArchiveUsedInQWKFlag), 7);
    EXPECT_EQ(static_cast<unsigned char>(user.ReservedDataArea[16]), 0xEE);
}

TEST(Layout, ConfigurationRecords) {
    Bytes one;
    one.Text(0, "Board");
    one.Raw(113, {0x00, 0x80});  // NewUserSecurityLevel -32768
    one.Raw(121, {0x01, 0x00, 0x00, 0x00});
    one.Text(133, "SYSPW");
    one.Raw(157, {0x01, 0x00});  // AllowAliasesFlag
    one.Raw(167, {0x06, 0x00});
    one.Raw(185, {0x09, 0x00});
    SYSDAT1DATA sysdat1 = As<SYSDAT1DATA>(one);
    EXPECT_STREQ(sysdat1.BoardName, "Board");
    EXPECT_EQ(int64_t(sysdat1.NewUserSecurityLevel), -32768);
    EXPECT_EQ(int64_t(sysdat1.TotalCalls), 1);
    EXPECT_STREQ(sysdat1.SystemPassword, "SYSPW");
    EXPECT_EQ(int64_t(sysdat1.AllowAliasesFlag), 1);
    EXPECT_EQ(int64_t(sysdat1.MajorVersionNumber), 6);
    EXPECT_EQ(int64_t(sysdat1.ClearPrivateFileAreasFlag), 9);

    Bytes two;
    two.Text(0, "C:\\BBS");
    two.Raw(81, {0x42});
    SYSDAT2DATA sysdat2 = As<SYSDAT2DATA>(two);
    EXPECT_STREQ(sysdat2.Node1sMainDirectory, "C:\\BBS");
    EXPECT_EQ(sysdat2.ReservedDataArea[0], 0x42);
}

TEST(Layout, IndexEntry) {
    const unsigned char bytes[6] = {0x78, 0x56, 0x34, 0x12, 0x05, 0x00};
    INDEXENTRY entry;
    std::memcpy(&entry, bytes, sizeof entry);
    EXPECT_EQ(int64_t(entry.IndexKey), 0x12345678);
    EXPECT_EQ(int64_t(entry.RecordNumber), 5);
}

}  // namespace
