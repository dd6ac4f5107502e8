// The reference host's copy of the file-name cleaning (TrendViewer.fileSafe,
// and ViewerTest.clean of the JVM tests) against the library's, in a real
// JVM embedded in this program and started with -Xcheck:jni: first name by
// name, then through the viewer natives, which must find the trend files
// that the library's writer named.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "bridge/javaThreadSync.h"
#include "bridge/jniutil.h"
#include "base/cleanfilename.h"
#include "prediction/trendResultFiles.h"
#include "resources/chain.h"
#include "support/embedded_jvm.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendViewer.h"

namespace {

// The viewer natives of VorelSubagent, bound to the library's bodies as
// jni/natives.cpp binds them in the shared library.
jint JNICALL getDescriptors(JNIEnv* env, jobject, jobject acc) { return trendViewerGetDescriptorsImpl(env, acc); }
jint JNICALL lockAndGetLabel(JNIEnv* env, jobject, jstring name, jstring instance, jobject i, jobject t, jobject f) {
    return trendViewerLockAndGetTimeStampLabelImpl(env, name, instance, i, t, f);
}
jint JNICALL getLimit(JNIEnv* env, jobject, jstring name, jstring instance, jobject i) {
    return trendViewerGetLimitImpl(env, name, instance, i);
}
jint JNICALL getXYPairs(JNIEnv* env, jobject, jstring name, jstring instance, jstring series, jobject acc) {
    return trendViewerGetXYPairsImpl(env, name, instance, series, acc);
}
jint JNICALL unlockFiles(JNIEnv*, jobject) { return trendViewerUnlockFiles(); }

bool registerViewerNatives(JNIEnv* env) {
    jclass cls = env->FindClass("com/norq/sysmgt/tesk/VorelAgent/VorelSubagent");
    if (cls == nullptr) return false;
    JNINativeMethod methods[] = {
        {const_cast<char*>("trendViewerGetDescriptors"), const_cast<char*>("(Ljava/lang/Object;)I"),
         reinterpret_cast<void*>(getDescriptors)},
        {const_cast<char*>("trendViewerLockAndGetTimeStampLabel"),
         const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;Ljava/lang/Object;"
                           "Ljava/lang/Object;)I"),
         reinterpret_cast<void*>(lockAndGetLabel)},
        {const_cast<char*>("trendViewerGetLimit"),
         const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)I"),
         reinterpret_cast<void*>(getLimit)},
        {const_cast<char*>("trendViewerGetXYPairs"),
         const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/Object;)I"),
         reinterpret_cast<void*>(getXYPairs)},
        {const_cast<char*>("trendViewerUnlockFiles"), const_cast<char*>("()I"), reinterpret_cast<void*>(unlockFiles)},
    };
    jint rc = env->RegisterNatives(cls, methods, sizeof methods / sizeof methods[0]);
    env->DeleteLocalRef(cls);
    return rc == 0 && !env->ExceptionCheck();
}

// Instance names as the library holds them (UTF-8 bytes): every character
// that the cleaning replaces, alone and together, characters it keeps,
// non-ASCII text of two, three and four bytes per character, and long names
// up to the 127 characters of an instance.
std::vector<std::string> names() {
    std::vector<std::string> list;
    for (const char* special : {"/", ":", " ", "*", "?", "\"", ">", "<", "|"})
        list.push_back(std::string("a") + special + "b");
    list.push_back("/ : * ? \" > < |");
    list.push_back("/dev/hda1 /boot");
    list.push_back("\\'`$;&()[]{}!#%^~=+,.-_@");
    list.push_back("\t\x01\x7f");
    list.push_back("/mnt/Données été");
    list.push_back("/媒体/磁盘 一");
    list.push_back("/mnt/\xF0\x9F\x98\x80 emoji");
    list.push_back("_Total");
    std::string longName;
    while (longName.size() < 127) longName += "/a:b c";
    longName.resize(127);
    list.push_back(longName);
    std::string longWide;
    while (longWide.size() + 2 <= 127) longWide += "é";  // 126 bytes of two-byte characters
    list.push_back(longWide + "|");
    return list;
}

struct TrendNamesHostTest : ::testing::Test {
    TrendFilesRun trendFiles{};
    JNIEnv* env = startJvm();
    void SetUp() override {
        ASSERT_NE(nullptr, env) << "no JVM";
        ASSERT_EQ(0, env->PushLocalFrame(64));
    }
    void TearDown() override { endJvmTest(env); }
    // The text of a Java string in modified UTF-8.
    std::string text(jstring s) {
        if (s == nullptr) return "(null)";
        const char* chars = env->GetStringUTFChars(s, nullptr);
        if (chars == nullptr) return "(failed)";
        std::string out = chars;
        env->ReleaseStringUTFChars(s, chars);
        return out;
    }
    // A library text as the host receives it from the descriptor list.
    std::string asJava(const std::string& bytes) {
        std::vector<char> out(3 * bytes.size() + 1);
        makeModifiedUtf8(bytes.c_str(), out.data(), out.size());
        return out.data();
    }
};

TEST_F(TrendNamesHostTest, HostCleaningEqualsTheLibrarysNameByName) {
    jclass viewer = env->FindClass("com/norq/sysmgt/tesk/VorelAgent/TrendViewer");
    ASSERT_NE(nullptr, viewer);
    jclass viewerTest = env->FindClass("vatix/jvmtest/ViewerTest");
    ASSERT_NE(nullptr, viewerTest);
    jmethodID fileSafe = env->GetStaticMethodID(viewer, "fileSafe", "(Ljava/lang/String;)Ljava/lang/String;");
    ASSERT_NE(nullptr, fileSafe);
    jmethodID clean = env->GetStaticMethodID(viewerTest, "clean", "(Ljava/lang/String;)Ljava/lang/String;");
    ASSERT_NE(nullptr, clean);
    for (const std::string& name : names()) {
        SCOPED_TRACE(name);
        std::vector<char> cleaned(name.size() + 1);
        cleanfilename(name.c_str(), cleaned.data());
        const std::string library = asJava(cleaned.data());
        jstring instance = newStringSafe(env, name.c_str());
        ASSERT_NE(nullptr, instance);
        for (jmethodID method : {fileSafe, clean}) {
            jstring hosts = static_cast<jstring>(
                env->CallStaticObjectMethod(method == fileSafe ? viewer : viewerTest, method, instance));
            ASSERT_FALSE(env->ExceptionCheck());
            EXPECT_EQ(library, text(hosts)) << (method == fileSafe ? "TrendViewer.fileSafe" : "ViewerTest.clean");
            env->DeleteLocalRef(hosts);
        }
        env->DeleteLocalRef(instance);
    }
}

// The library's writer names the trend files of one resource per name; the
// reference viewer lists the resources through the natives and reads every
// chart under the names its cleaning gives.
TEST_F(TrendNamesHostTest, TheHostReadsEveryChartTheWriterNamed) {
    ASSERT_TRUE(registerViewerNatives(env));
    ScratchDir scratch;
    closeLogFile();
    std::string home = "../data/";
    Clasp clasp = claspWithHome(&home[0]);
    const std::vector<std::string> list = names();
    const float xp[2] = {0, 1}, x[3] = {0, 1, 2}, y[3] = {5, 6, 7};
    float yp[2] = {10, 20};
    int rid = 1;
    for (const std::string& name : list) {
        Link link = makeLink(2, {nullptr, name.c_str(), nullptr, nullptr, "Disk"}, rid++, &clasp);
        ASSERT_EQ(1, writeTrendResultFiles(&trendFiles, &link, -1, 100, 2.0, "linear", 2, xp, yp, 3, x, y, 1000)) << name;
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&link));
    }
    publishClasp(&clasp);
    setContinueExecuting(1);

    jclass check = env->FindClass("vatix/jvmtest/TrendNamesCheck");
    ASSERT_NE(nullptr, check);
    jmethodID charts = env->GetStaticMethodID(check, "charts", "()[Ljava/lang/String;");
    ASSERT_NE(nullptr, charts);
    jobjectArray lines = static_cast<jobjectArray>(env->CallStaticObjectMethod(check, charts));
    bool thrown = env->ExceptionCheck();
    if (thrown) env->ExceptionDescribe();
    setContinueExecuting(0);
    publishClasp(nullptr);
    ScanUpChainDeletingAllLinks(&clasp);
    ASSERT_FALSE(thrown);
    ASSERT_NE(nullptr, lines);

    ASSERT_EQ((jsize)list.size(), env->GetArrayLength(lines));
    for (size_t i = 0; i < list.size(); ++i) {
        jstring line = static_cast<jstring>(env->GetObjectArrayElement(lines, (jsize)i));
        // label, limit, 2 predicted points, 3 samples, unlock; cleanings agree
        EXPECT_EQ(asJava(list[i]) + "|0 0 4 6 0 true", text(line));
        env->DeleteLocalRef(line);
    }
    closeLogFile();
}

}  // namespace
