package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.util.List;

/**
 * The cycle report through its two natives, on a real agent: the file
 * table of this machine, with a window that the archive fills before the
 * first cycle (a leak of 0.3 % a second up to the newest archived second),
 * so that the first cycle already fits a model.
 */
public class CycleReportTest extends JvmTest {
    public static void main(String[] args) { JvmTest.main(new CycleReportTest(), args); }

    static final String HANDLES = "BeginResourceDeclaration\nBeginResourceInput\n\tFindObject (PercentFileDescriptorsUsed)\n"
        + "\tFindInstance (_Total)\n\tFindCounter (Pct)\n\tWindowSize 0.1\n\tNameIs (Handles)\n\tAnalyticalMethod 1\n"
        + "\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\n"
        + "EndResourceInput\n"
        + "BeginResourceInput\n\tFindObject (Quiet)\n\tFindInstance (_Total)\n\tFindCounter (None)\n\tWindowSize -1.\n"
        + "\tNameIs (Quiet)\n\tAnalyticalMethod 0\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n"
        + "\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\nEndResourceDeclaration\n";

    /** Writes the declarations, the scratch-pad and `count` archive lines of a leak ending a second ago. */
    void warmTree(int count) throws Exception {
        write("data/res.txt", HANDLES);
        write("data/scratch.txt", "Event: ResourceDefinition - Informational \n"
            + "1   1   (PercentFileDescriptorsUsed)   (_Total)   (Pct)   -2   \n"
            + "Event: ResourceDefinition - Informational \n"
            + "1   2   (Quiet)   (_Total)   (None)   -2   \n");
        long now = System.currentTimeMillis() / 1000;
        StringBuilder archive = new StringBuilder();
        for (int i = 0; i < count; i++)
            archive.append(now - count + i).append(" 1 0 ").append(String.format("%.2f", 10 + 0.3 * i)).append(" \n");
        write("data/arch.dat", archive.toString());
    }

    public void reportOfEachCycle() throws Exception {
        warmTree(250);
        VorelSubagent natives = new VorelSubagent();
        checkEquals(0L, natives.cycleReportCount(), "no cycle before the run");
        checkEquals(null, natives.cycleReport(), "no report before the run");
        // An interval of one second, alerts from now to an hour ahead.
        startAgent(writeConfig("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 1 10 0 0\n"));
        waitFor("the first cycle's report", 20000, () -> natives.cycleReportCount() >= 1);
        CycleReport first = natives.cycleReport();
        check(first != null && first.cycle >= 1, "a report: " + first);
        checkEquals(1000L, first.intervalMillis, "the sampling interval");
        checkEquals(List.of("Handles [_Total]", "Quiet [_Total]"),
                    first.resources.stream().map(Object::toString).collect(java.util.stream.Collectors.toList()),
                    "every resource in chain order");

        CycleReport.Resource h = first.resources.get(0);
        checkEquals("PercentFileDescriptorsUsed", h.object, "kind");
        checkEquals(1, h.rid, "RID");
        checkEquals(true, h.predicted, "predicted");
        checkEquals(200, h.samplesNeeded, "samples a model needs");
        checkEquals(360, h.windowSlots, "0.1 hours of one-second samples");
        checkEquals(0.1, h.windowHours, "the window's size");
        checkEquals("", h.shortWindow, "a window that holds enough for a model");
        checkEquals((int) (first.cycle + 250), h.samplesHeld, "the archive's samples and the cycles' own");
        checkEquals(h.samplesHeld, h.sampleCount(), "the samples handed over");
        checkEquals(first.passTime, h.valueTime, "the newest sample is the pass's");
        checkEquals((double) first.passTime, h.sampleTime(h.sampleCount() - 1), "the newest sample's time");
        checkEquals(h.value, h.sampleValue(h.sampleCount() - 1), "the newest sample's value");
        checkEquals(h.sampleTime(h.sampleCount() - 1) - h.sampleTime(0), h.windowSpan, "window span");
        checkEquals(h.sampleTime(0), h.oldestTime, "the curve's origin");
        // The figures behind the share are this machine's file-nr.
        checkEquals("handles", h.unit, "unit");
        check(h.rawLimit > 0 && Math.abs(h.rawValue / h.rawLimit * 100 - h.value) < 1e-9,
              "raw figures " + h.rawValue + " of " + h.rawLimit + " give " + h.value);
        check(!h.model.isEmpty() && h.noModel.isEmpty(), "a model: '" + h.model + "' / '" + h.noModel + "'");
        checkEquals(200, h.curvePoints(), "the curve");
        checkEquals(-1.0, h.lower, "no lower limit");
        checkEquals(100.0, h.upper, "upper limit");
        // The first cycle that predicts a crossing is the onset.
        if (first.cycle == 1) checkEquals(h.hasTte(), h.pending, "pending from the onset");
        checkEquals(h.hasTte() ? CycleReport.CROSSING_UPPER : CycleReport.CROSSING_NONE, h.limitApproached, "limit approached");

        CycleReport.Resource quiet = first.resources.get(1);
        checkEquals(false, quiet.predicted, "the quiet resource is not predicted");
        checkEquals("not predicted", quiet.noModel, "and says so");
        checkEquals(0, quiet.curvePoints(), "no curve");
        check(Double.isNaN(quiet.tteSeconds), "no time to exhaustion");

        // The trend files of the same cycle say the same, in the label's
        // hundredths of an hour. The lock keeps the agent from the next pass
        // while both are read.
        TrendViewer viewer = new TrendViewer(natives);
        TrendViewer.Chart chart = null;
        CycleReport same = null;
        for (int attempt = 0; attempt < 20 && same == null; attempt++) {
            chart = viewer.read(new TrendViewer.Resource("Handles", "_Total"));
            CycleReport now = natives.cycleReport();
            if (chart.labelStatus == 0 && now != null && now.passTime == chart.timeStamp) same = now;
        }
        check(same != null, "a report and trend files of one cycle");
        CycleReport.Resource r = same.resources.get(0);
        String label = chart.timeToExhaustion();
        if (r.hasTte()) {
            checkContains(label, String.format("%.2f hours to exhaustion", r.tteSeconds / 3600), "the label rounds the report's");
        } else {
            checkNotContains(label, "hours to exhaustion", "no crossing in the label either: " + label);
        }
        checkEquals(r.model, chart.model(), "the label's model");

        // A new cycle is a new count and a new report.
        long seen = natives.cycleReportCount();
        waitFor("the next cycle", 20000, () -> natives.cycleReportCount() > seen);
        CycleReport next = natives.cycleReport();
        check(next.cycle > seen && next.passTime > first.passTime, "a later pass: " + next);

        checkEquals(0, stopAgent(10000), "research_main's result");
        checkEquals(0L, natives.cycleReportCount(), "no cycle after the run");
        checkEquals(null, natives.cycleReport(), "no report after the run");
    }
}
