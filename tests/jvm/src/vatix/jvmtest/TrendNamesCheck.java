package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.util.List;

/**
 * The host's side of the trend-file name test (tests/unit/trendviewer/
 * trend_names_host_test.cpp), which embeds the JVM: the reference viewer
 * reads every resource's chart through the natives, finding the trend files
 * under the names its own cleaning gives.
 */
public final class TrendNamesCheck {
    private TrendNamesCheck() {}

    /**
     * One line per resource the natives list: its instance as the host got
     * it, then the statuses of the label, the limit, the two point files and
     * the unlock, and whether the test host's cleaning agrees with the
     * reference host's.
     */
    public static String[] charts() {
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        List<TrendViewer.Resource> resources = viewer.resources();
        String[] lines = new String[resources.size()];
        for (int i = 0; i < lines.length; i++) {
            TrendViewer.Resource r = resources.get(i);
            TrendViewer.Chart c = viewer.read(r, null, null);
            boolean same = ViewerTest.clean(r.instance).equals(r.fileSafeInstance());
            lines[i] = r.instance + "|" + c.labelStatus + " " + c.limitStatus + " " + c.predictedStatus + " "
                + c.samplesStatus + " " + c.unlockStatus + " " + same;
        }
        return lines;
    }
}
