package com.norq.sysmgt.tesk.VorelAgent;

/**
 * The agent's entry. {@link #research_main} runs the whole agent on the
 * calling thread and returns only after {@link VorelSubagent#javaThreadSyncPleaseStop}
 * (or after a failed start-up).
 */
public class ExecPrediction {
    /**
     * @param events      the events object; the agent calls the static event methods of its class
     *                    (see {@link AgentEvents})
     * @param argc        the argument count; must be 2
     * @param programName used only in the usage message
     * @param configPath  path of the configuration file
     * @return 0 after a normal run or a logged start-up failure
     */
    public native int research_main(Object events, int argc, String programName, String configPath);
}
