#include "trendviewer/trendViewer.h"
// Placeholder until its issue builds it: the viewer natives report "no
// resources".
jint trendViewerGetDescriptorsImpl(JNIEnv*, jobject) { return 1; }
jint trendViewerLockAndGetTimeStampLabelImpl(JNIEnv*, jstring, jstring, jobject, jobject, jobject) { return 1; }
jint trendViewerGetLimitImpl(JNIEnv*, jstring, jstring, jobject) { return 1; }
jint trendViewerGetXYPairsImpl(JNIEnv*, jstring, jstring, jstring, jobject) { return 1; }
