// Picture transfer through the entry points, on an open session over a scripted line.
#include "reader/picture_fixture.h"

namespace zorv::test {
namespace {

// ---- count and name

TEST_F(PictureTest, ReplyFieldsOfCountAndName) {
    enum class Op { Count, Name };
    struct Case {
        const char* name;
        Op op;
        Bytes body;  // the reply after its sequence code
        int result;
        int count;
        std::string text;  // the name handed out
    };
    // Both fields begin at the sixth data byte, after the code and four more bytes. In a shorter
    // reply the checksum stands in that place, so the length has to be tested first, or the
    // checksum would pass for a count or a letter. The same holds for a name without a NUL, which
    // must stop before the checksum and end byte. A missing count is a failure, a missing name is
    // an empty one.
    const Case cases[] = {
        {"no pictures", Op::Count, hex("02 01 00 00 00"), 0, 0, ""},
        {"twelve", Op::Count, hex("02 01 00 00 0C"), 0, 12, ""},
        {"count is unsigned", Op::Count, hex("02 01 00 00 FF"), 0, 255, ""},
        {"a count reply without its count field", Op::Count, hex("02 01 00 00"), -1, 0, ""},
        {"name with its NUL", Op::Name,
         concat({hex("02 30 00 00"),
                 Bytes{'D', 'S', 'C', '0', '0', '0', '1', '2', '.', 'J', 'P', 'G'}, hex("00 55")}),
         0, 0, "DSC00012.JPG"},
        {"name without a NUL ends at the last data byte", Op::Name, hex("02 30 00 00 41 42 43"), 0,
         0, "ABC"},
        {"name stops at the first NUL", Op::Name, hex("02 30 00 00 41 00 42"), 0, 0, "A"},
        {"five data bytes: empty name", Op::Name, hex("02 30 00 00"), 0, 0, ""},
        {"name bytes that the wire stuffs", Op::Name, hex("02 30 00 00 C0 7D C1 00"), 0, 0,
         "\xC0\x7D\xC1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reader->replyFor = [&](const Bytes& command) -> std::optional<Bytes> {
            const bool count = toHex(command) == kCount;
            // The request for the next thumbnail block also has 30 as its second byte but is three
            // bytes long, so the length tells the two apart.
            const bool select = command.size() == 6 && command[1] == 0x30;
            if ((c.op == Op::Count && count) || (c.op == Op::Name && select)) return c.body;
            // An empty answer leaves the command to the model reader's own reply.
            return std::nullopt;
        };
        reset();
        if (c.op == Op::Count) {
            // A value no case expects, so a count left unset shows up. On failure it has to become
            // 0.
            int count = 99;
            EXPECT_EQ(getNumberofPics(count), c.result);
            EXPECT_EQ(count, c.count);
            const std::string last = collector->texts().back();
            EXPECT_EQ(last, c.result == 0 ? "Number of Pictures " + std::to_string(c.count)
                                          : "SendImageCount Failed");
        } else {
            char* name = nullptr;
            EXPECT_EQ(getImageName(name), c.result);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::string(name), c.text);
            // The name is a heap buffer that passes to the caller, even when it is empty, and is
            // released with free.
            free(name);
            EXPECT_EQ(collector->texts(), Strings{});
        }
    }
}

TEST_F(PictureTest, CountSendsTheRateLastSetThenOpensTheStore) {
    reader->count = 3;
    int count = 0;
    EXPECT_EQ(getNumberofPics(count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(session->numberOfPics, 3);
    EXPECT_EQ(commands(), (Strings{kSetRate, kInitStore, kCount}));

    // The fixture opened the session at 115200, which is sent as 04, while 38400 is sent as 02.
    // The records are cleared after the change, so the first command found below is the one that
    // the count itself sent.
    session->setSpeed(B_38400_BPS);
    reset();
    EXPECT_EQ(getNumberofPics(count), 0);
    EXPECT_EQ(commands().front(), "01 03 02");
}

TEST_F(PictureTest, ACountTheReaderCannotAnswerIsZeroAndFails) {
    struct Case {
        const char* silentOn;
        const char* text;
    };
    const Case cases[] = {{kInitStore, "Init Image Failed\n"}, {kCount, "SendImageCount Failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reset();
        reader->count = 7;
        // The reader stays silent on one command only, so the steps before it succeed and the
        // failure is tied to that step.
        reader->answerIf = [&](const Bytes& command) { return toHex(command) != c.silentOn; };
        int count = 99;
        EXPECT_EQ(getNumberofPics(count), -1);
        EXPECT_EQ(count, 0);
        const Strings texts = collector->texts();
        EXPECT_EQ(texts.back(), c.text);
        // Converse reports first that it gave up, then the step that called it adds its own
        // message.
        EXPECT_EQ(texts[texts.size() - 2], "Converse: Failed to read packet.");
        // After a failed store, the count is never asked.
        const Strings written = commandsWritten();
        // Both sides are truth values: the count must be missing from the line exactly when the
        // store was the silent command. The written frames are searched because a command without
        // an answer still counts as asked.
        EXPECT_EQ(std::count(written.begin(), written.end(), std::string(kCount)) == 0,
                  std::string(c.silentOn) == kInitStore);
    }
}

TEST_F(PictureTest, TheSelectedIndexIsSentAsItsNumber) {
    // Pictures are numbered from 1 on the wire and in the model reader, while the host counts from
    // 0, so index 4 selects number 5.
    reader->pictures[5].name = "DSC00005.JPG";
    EXPECT_EQ(setCurrentPicture(4), 0);
    EXPECT_EQ(session->currentPicture, 4);
    char* name = nullptr;
    EXPECT_EQ(getImageName(name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "DSC00005.JPG");
    free(name);
    // No store opened for a name.
    EXPECT_EQ(commands(), Strings{selectImageHex(5)});
    EXPECT_EQ(collector->texts(), Strings{"Setting current picture 4"});
}

TEST_F(PictureTest, ANameExchangeThatFailsLeavesTheHostsPointer) {
    reader->silentFrom = 1;
    char sentinel[] = "host's";
    char* name = sentinel;
    EXPECT_EQ(getImageName(name), -1);
    // The pointer itself is compared. After a failure it is still the host's own, here an array
    // that must not be freed.
    EXPECT_EQ(name, sentinel);
    EXPECT_EQ(collector->texts().back(), "Image name request failed");
}

// ---- download

TEST_F(PictureTest, DownloadWritesEachBlocksDataAfterItsHeader) {
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
    };
    // The end is told by the mark and not by the size, so an empty block in first place must not
    // finish the file. The largest case adds up to 20030 bytes, well under the 50000 of the older
    // file, so any of its bytes left over would show in the comparison.
    const Case cases[] = {
        {"end mark in the first block", {pattern(100, 1)}},
        {"two blocks", {pattern(100, 2), pattern(50, 3)}},
        {"three blocks", {pattern(4000, 4), pattern(16000, 5), pattern(30, 6)}},
        {"an empty first block", {Bytes{}, pattern(20, 7)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        reader->pictures[1].blocks = c.blocks;
        // An older file of that name is emptied first.
        { std::ofstream(dir / "Image 1") << std::string(50000, 'x'); }
        setCurrentPicture(0);
        BPath host(dir.c_str());
        EXPECT_EQ(downloadPicture(host), 0);
        // The file name is added to a path of the callee's own, and the host's object stays as it
        // was.
        EXPECT_STREQ(host.Path(), dir.c_str());

        Bytes all;
        for (const Bytes& block : c.blocks) all.insert(all.end(), block.begin(), block.end());
        EXPECT_EQ(readFile(dir / "Image 1"), all);
        Strings expected = {selectImageHex(1), kInitStore, selectDownloadHex(1)};
        // The reply to the select command already carries the first block, so the next block is
        // asked for one time fewer than there are blocks.
        for (size_t i = 1; i < c.blocks.size(); ++i) expected.push_back(kNextDownload);
        EXPECT_EQ(commands(), expected);

        Strings texts = collector->texts();
        ASSERT_EQ(texts.size(), 6u);
        EXPECT_EQ(texts[0], "Setting current picture 0");
        EXPECT_EQ(texts[1], "Downloading picture 1");
        EXPECT_EQ(texts[2], "Download Path:  " + dir.string());
        EXPECT_EQ(texts[3], "Download Filename:  " + (dir / "Image 1").string());
        // The time differs from run to run, so only the start of the text is compared.
        EXPECT_EQ(texts[4].rfind("Download time:  ", 0), 0u) << texts[4];
        EXPECT_EQ(texts[5], "Done downloading picture 1");
    }
}

TEST_F(PictureTest, AReplyTooShortToHoldTheEndMarkDoesNotEndTheDownload) {
    // The second block's reply has two data bytes after its code, so the byte where the end
    // mark would stand is its checksum; make that checksum 3.
    reader->pictures[1].blocks = {pattern(100, 1), pattern(40, 2)};
    int nextBlocks = 0;
    reader->replyFor = [&](const Bytes& command) -> std::optional<Bytes> {
        // The counter moves only for requests for a next block. The first of them gets the short
        // reply, and later ones fall through to the model reader.
        if (toHex(command) != kNextDownload || ++nextBlocks != 1) return std::nullopt;
        // The hook sees the command without its sequence code, so the code comes from the frame
        // just written. The checksum depends on it.
        const uint8_t code = replyCode(line->framesData().back()[0]);
        const uint8_t x = 0x31;
        // The three data bytes must add up to 253, as 256 - 253 is 3. With code 20 the last byte
        // is 253 - 32 - 49 = 172, or AC, and 20 + 31 + AC is FD, which gives the checksum 03.
        return Bytes{x, static_cast<uint8_t>(253 - code - x)};
    };
    setCurrentPicture(0);
    EXPECT_EQ(downloadPicture(BPath(dir.c_str())), 0);
    // Not cut short after the first block: the reader's real last block still arrives.
    EXPECT_EQ(readFile(dir / "Image 1").size(), 100u + 40u);
    EXPECT_EQ(nextBlocks, 2);
}

TEST_F(PictureTest, TheDownloadFileNameIsAppendedWithoutNormalising) {
    // The folder has to exist for the system to resolve the path through it and back up. The file
    // then lands in the parent, while the message still shows the path as it was given.
    fs::create_directory(dir / "sub");
    reader->pictures[7].blocks = {pattern(10, 9)};
    setCurrentPicture(6);
    const std::string given = (dir / "sub").string() + "/..";
    EXPECT_EQ(downloadPicture(BPath(given.c_str())), 0);
    EXPECT_EQ(readFile(dir / "Image 7"), pattern(10, 9));
    EXPECT_EQ(collector->texts()[3], "Download Filename:  " + given + "/Image 7");
}

TEST_F(PictureTest, ADamagedBlockIsAskedForAgainAndNoBlockIsLost) {
    reader->pictures[1].blocks = {pattern(300, 1), pattern(300, 2), pattern(300, 3)};
    // Frames: SelectImage, InitImageStore, SelectDownload, Next, Next.
    reader->faults[4] = FakeReader::Fault::BadChecksum;
    setCurrentPicture(0);
    EXPECT_EQ(downloadPicture(BPath(dir.c_str())), 0);
    // All three blocks must be there once and in order. Moving on to the next block after the
    // damaged one would leave a gap, and keeping the damaged copy as well would double it.
    Bytes all = concat({pattern(300, 1), pattern(300, 2), pattern(300, 3)});
    EXPECT_EQ(readFile(dir / "Image 1"), all);
    EXPECT_EQ(collector->count("Checksum invalid"), 1);
}

TEST_F(PictureTest, ADownloadThatFailsMidwayFailsAndLeavesNoFile) {
    struct Case {
        const char* name;
        int silentFromCommand;  // 1-based among the commands the reader would act on
    };
    // The first two commands are SelectImage and InitImageStore. In the last two cases at least
    // one block has arrived before the failure, so a file already begun has to be removed again.
    const Case cases[] = {
        {"SelectDownload unanswered", 3},
        {"second block unanswered", 4},
        {"third block unanswered", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        reader->pictures[1].blocks = {pattern(300, 1), pattern(300, 2), pattern(300, 3)};
        int seen = 0;
        // Once the limit is reached the answer stays no, so the repeats of the failed command meet
        // silence too. For limit 4 that makes 3 answered frames and 10 unanswered ones, 13 in all.
        reader->answerIf = [&](const Bytes&) { return ++seen < c.silentFromCommand; };
        setCurrentPicture(0);
        EXPECT_EQ(downloadPicture(BPath(dir.c_str())), -1);
        EXPECT_FALSE(fs::exists(dir / "Image 1"));
        const Strings texts = collector->texts();
        EXPECT_EQ(texts.back(), "Download failed");
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Done downloading picture 1"), 0);
        // It stopped at the failed exchange: ten transmissions of it and nothing after.
        EXPECT_EQ(line->frames.size(), static_cast<size_t>(c.silentFromCommand - 1 + 10));
        // The hook refers to the counter of this pass, which ends here.
        reader->answerIf = nullptr;
    }
}

TEST_F(PictureTest, AFileThatCannotBeCreatedFailsBeforeAnyExchange) {
    setCurrentPicture(0);
    reset();
    const fs::path missing = dir / "missing";
    EXPECT_EQ(downloadPicture(BPath(missing.c_str())), -1);
    // The file is opened before the reader is asked for anything, so a bad folder costs no
    // traffic. The folder is not created either.
    EXPECT_TRUE(line->frames.empty());
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(collector->texts(),
              (Strings{"Downloading picture 1", "Download Path:  " + missing.string(),
                       "Download Filename:  " + (missing / "Image 1").string(),
                       "Unable to create file " + (missing / "Image 1").string()}));
}

TEST_F(PictureTest, AStoreThatWillNotOpenIsReportedAndTheDownloadGoesOn) {
    reader->pictures[1].blocks = {pattern(64, 1)};
    // For a download the failed store is only a message. For the count and the thumbnail the same
    // failure ends the request.
    reader->answerIf = [](const Bytes& command) { return toHex(command) != kInitStore; };
    setCurrentPicture(0);
    EXPECT_EQ(downloadPicture(BPath(dir.c_str())), 0);
    EXPECT_EQ(readFile(dir / "Image 1"), pattern(64, 1));
    EXPECT_EQ(collector->count("store init failed"), 1);
}

// ---- thumbnail

TEST_F(PictureTest, ThumbnailIsGatheredFromItsBlocksAndDecoded) {
    const Bytes jpeg = makeJpeg(40, 30);
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
    };
    std::vector<Bytes> withEmptyFirst = thumbnailBlocks(jpeg, 200);
    withEmptyFirst.insert(withEmptyFirst.begin(), Bytes{});
    const Case cases[] = {
        {"one block", thumbnailBlocks(jpeg, jpeg.size())},
        {"blocks of 200", thumbnailBlocks(jpeg, 200)},
        {"a first block with no bytes past 583", withEmptyFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        reader->pictures[3].thumbnail = c.blocks;
        setCurrentPicture(2);
        BBitmap* bitmap = nullptr;
        EXPECT_EQ(getThumbnail(bitmap), 0);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Bounds().IntegerWidth() + 1, 40);
        EXPECT_EQ(bitmap->Bounds().IntegerHeight() + 1, 30);
        // The bitmap belongs to the caller once it is handed out.
        delete bitmap;
        // The store is opened before the picture is selected, the other way round from a download.
        // The select reply carries no picture data here, so each block, the first included, needs
        // its own request.
        Strings expected = {kInitStore, selectImageHex(3)};
        for (size_t i = 0; i < c.blocks.size(); ++i) expected.push_back(kNextThumbnail);
        EXPECT_EQ(commands(), expected);
        EXPECT_EQ(collector->texts(),
                  (Strings{"Setting current picture 2", "getting thumbnail for image 2",
                           "Done retrieving thumbnail 2"}));
    }
}

TEST_F(PictureTest, AThumbnailThatDoesNotDecodeGivesNoBitmapAndSucceeds) {
    reader->pictures[1].thumbnail = {pattern(500, 1)};
    setCurrentPicture(0);
    // The host's pointer starts out set, so the null below must have been written by the call. The
    // result is still 0, so a host has to test the pointer and not just the result.
    BBitmap sentinel(BRect(0, 0, 1, 1), B_RGB32);
    BBitmap* bitmap = &sentinel;
    EXPECT_EQ(getThumbnail(bitmap), 0);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(PictureTest, AThumbnailWithoutEndMarkStopsAfterAThousandBlocks) {
    reader->pictures[1].thumbnail = {pattern(10, 1)};
    reader->pictures[1].thumbnailEnds = false;
    setCurrentPicture(0);
    BBitmap* bitmap = nullptr;
    EXPECT_EQ(getThumbnail(bitmap), 0);
    const Strings sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(kNextThumbnail)), 1000);
    // The thousand block requests follow one InitImageStore and one SelectImage. Reaching the
    // limit counts as an end and not as a failure, so the call still returns 0.
    EXPECT_EQ(sent.size(), 1002u);
    delete bitmap;
}

TEST_F(PictureTest, AThumbnailThatCannotBeFetchedLeavesTheHostsPointer) {
    struct Case {
        const char* name;
        std::function<bool(const Bytes&)> answerIf;
        const char* text;
    };
    // The counter lives outside the loop because the second hook keeps a reference to it. That
    // hook lets the first block through and is silent from the second on, so the failure comes
    // with part of the thumbnail already gathered.
    int blocks = 0;
    const Case cases[] = {
        {"store will not open", [](const Bytes& c) { return toHex(c) != kInitStore; },
         "StillImage Failed"},
        {"a block never comes",
         [&](const Bytes& c) { return toHex(c) != kNextThumbnail || ++blocks < 2; },
         "Thumbnail failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        reader->pictures[1].thumbnail = thumbnailBlocks(makeJpeg(8, 8), 100);
        reader->answerIf = c.answerIf;
        setCurrentPicture(0);
        BBitmap sentinel(BRect(0, 0, 1, 1), B_RGB32);
        BBitmap* bitmap = &sentinel;
        EXPECT_EQ(getThumbnail(bitmap), -1);
        // When the data cannot be fetched the pointer is left alone, unlike data that arrives but
        // does not decode, which sets it to null.
        EXPECT_EQ(bitmap, &sentinel);
        EXPECT_EQ(collector->texts().back(), c.text);
    }
    // No SelectImage after a store that would not open.
    reader->answerIf = nullptr;
}

// ---- indexes, unsupported requests

TEST_F(PictureTest, AnIndexWhoseNumberDoesNotFitOneByteMakesNoExchange) {
    // The number sent is the index plus one and must lie from 1 to 255. So 255 would become 256,
    // -1 would become 0, and the largest int cannot be increased at all, which is why the index
    // has to be tested before one is added.
    const int indexes[] = {255, -1, -2, 100000, 2147483647};
    for (int index : indexes) {
        SCOPED_TRACE(index);
        // Any index is accepted and stored here. The range is tested by the requests that use it.
        EXPECT_EQ(setCurrentPicture(index), 0);
        EXPECT_EQ(session->currentPicture, index);
        reset();
        char sentinel[] = "host's";
        char* name = sentinel;
        // Only an address to compare with. It does not point to a bitmap, so nothing may follow or
        // delete it.
        BBitmap* bitmap = reinterpret_cast<BBitmap*>(&sentinel);
        EXPECT_EQ(getImageName(name), -1);
        EXPECT_EQ(name, sentinel);
        EXPECT_EQ(getThumbnail(bitmap), -1);
        EXPECT_EQ(bitmap, reinterpret_cast<BBitmap*>(&sentinel));
        EXPECT_EQ(downloadPicture(BPath(dir.c_str())), -1);
        EXPECT_TRUE(line->frames.empty());
        // The index is refused before the download creates its file, so not even an empty one is
        // left.
        EXPECT_TRUE(fs::is_empty(dir));
        const std::string text = "Picture index out of range " + std::to_string(index);
        // One message from each of the three requests. The one from setting the index was cleared
        // by the reset.
        EXPECT_EQ(collector->texts(), Strings(3, text));
    }
    // The last number that fits.
    setCurrentPicture(254);
    reset();
    char* name = nullptr;
    EXPECT_EQ(getImageName(name), 0);
    free(name);
    EXPECT_EQ(commands(), Strings{selectImageHex(255)});
}

TEST_F(PictureTest, UnsupportedRequestsAnswerMinusOneAndTouchNothing) {
    int size = 42;
    char text[] = "date";
    char* date = text;
    EXPECT_EQ(getImageSize(size), -1);
    EXPECT_EQ(getImageDate(date), -1);
    EXPECT_EQ(deletePicture(), -1);
    EXPECT_EQ(takePicture(), -1);
    // The host's values must survive, as the calls have nothing to put in their place. Of the four
    // requests only deletePicture leaves a message.
    EXPECT_EQ(size, 42);
    EXPECT_EQ(date, text);
    EXPECT_TRUE(line->frames.empty());
    EXPECT_EQ(collector->texts(), Strings{"deletePicture called. I don't know how to do that."});
}

}  // namespace
}  // namespace zorv::test
