package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;

import java.io.FileInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;

/**
 * The host's endpoint in a process of its own, for the tests that need one:
 * under a descriptor limit, or with a heap of its own to measure. Serves
 * "/metrics" (a fixed text) and "/heap" (the heap in use in bytes after two
 * full collections) on 127.0.0.1, prints "port N" and serves until its
 * standard input ends.
 *
 *   java vatix.jvmtest.EndpointProcess [spend]
 *
 * With "spend" it first opens /dev/null until the descriptors run out and
 * then gives back four of them, so that the endpoint's accept soon fails
 * for want of a descriptor.
 */
public final class EndpointProcess {
    private EndpointProcess() {}

    public static void main(String[] args) throws IOException {
        StatusServer server = StatusServer.start("127.0.0.1", 0);
        server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
        server.route("/heap", r -> {
            Runtime rt = Runtime.getRuntime();
            System.gc();
            System.gc();
            return StatusServer.Response.text(200, Long.toString(rt.totalMemory() - rt.freeMemory()));
        });
        List<FileInputStream> spent = new ArrayList<>();
        if (args.length > 0 && args[0].equals("spend")) {
            try {
                while (true) spent.add(new FileInputStream("/dev/null"));
            } catch (IOException e) {
                // the descriptors ran out
            }
            for (int i = 0; i < 4 && !spent.isEmpty(); i++) spent.remove(spent.size() - 1).close();
        }
        System.out.println("port " + server.port());
        System.out.flush();
        while (System.in.read() >= 0) {
            // serve until the test closes our standard input
        }
        for (FileInputStream f : spent) f.close();
        server.close();
    }
}
