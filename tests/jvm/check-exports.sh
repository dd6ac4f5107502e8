#!/bin/bash
# Fails unless the library's dynamic symbol table defines exactly the eleven
# JNI natives.
set -u
lib=$1
expected='Java_com_norq_sysmgt_tesk_VorelAgent_ExecPrediction_research_1main
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_cycleReport
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_cycleReportCount
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_defaultDeclarations
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_javaThreadSyncPleaseStop
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_startupWarning
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetDescriptors
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetLimit
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerGetXYPairs
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerLockAndGetTimeStampLabel
Java_com_norq_sysmgt_tesk_VorelAgent_VorelSubagent_trendViewerUnlockFiles'
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the eleven natives:"
  diff <(echo "$expected") <(echo "$actual")
  exit 1
fi
echo "exports: the eleven natives only"
