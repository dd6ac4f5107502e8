package com.norq.sysmgt.tesk.VorelAgent;

/**
 * The natives a host calls while the agent runs: the stop request and the
 * trend viewer's queries. Accumulator arguments are objects with the methods
 * of {@link Accumulator}.
 *
 * Status codes of the viewer natives: 0 done, 1 the agent has no resources,
 * 2 the agent is stopping, 3 a trend file cannot be opened, 5 the trend-file
 * lock is busy or refused to be released.
 */
public class VorelSubagent {
    /** Asks the agent to stop; returns at once (0 on success). */
    public native int javaThreadSyncPleaseStop();

    /** Appends name and instance of every resource to the accumulator. */
    public native int trendViewerGetDescriptors(Object accumulator);

    /** Takes the trend-file lock and appends time stamp, label and notification level. */
    public native int trendViewerLockAndGetTimeStampLabel(String name, String instance, Object intAccumulator,
                                                          Object textAccumulator, Object floatAccumulator);

    /** Appends the resource's limit as an int. */
    public native int trendViewerGetLimit(String name, String instance, Object intAccumulator);

    /** Appends every number of the "PRD" or "SMP" point file as text; returns their count. */
    public native int trendViewerGetXYPairs(String name, String instance, String series, Object accumulator);

    /** Releases the trend-file lock taken by trendViewerLockAndGetTimeStampLabel. */
    public native int trendViewerUnlockFiles();

    /**
     * The passes the running agent has finished (0 before its first and when
     * no agent runs): one lock and one read, cheap enough to ask often.
     */
    public native long cycleReportCount();

    /**
     * A copy of the report of the agent's latest pass, or null when there is
     * none (before the first pass, after the run). Never waits for a pass.
     */
    public native CycleReport cycleReport();

    /**
     * What --init declares on the machine whose proc tree is at procRoot
     * (null: /proc), from the library's table of resource kinds, in table
     * order: three texts per kind that --init knows, the declaration (empty
     * when the kind is not declared on this machine), the lines it adds to
     * the file's opening comment and the words that name it in --init's
     * summary (each may be empty). Null when the texts cannot be made.
     */
    public native String[] defaultDeclarations(String procRoot);

    /**
     * The launcher's warning, before the agent starts, of a declaration whose
     * percentage cannot tell anything on the machine whose proc tree is at
     * procRoot (null: /proc), as the declaration's kind (its object and
     * counter) judges it: label names the declaration in the text,
     * upperLimitAbs is its limit and declarationFile the file as the
     * configuration names it. Null when there is nothing to warn of.
     */
    public native String startupWarning(String procRoot, String object, String counter, String label,
                                        double upperLimitAbs, String declarationFile);
}
