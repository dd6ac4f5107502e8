import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.cli.Watch;
import com.norq.sysmgt.tesk.VorelAgent.export.MetricsFormat;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.sun.net.httpserver.HttpServer;

import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.Executors;

/**
 * The comparison for bench/EndpointFlood.java: the same agent and monitor
 * as the launcher's, with /metrics served by the JDK's own
 * com.sun.net.httpserver instead of the host's endpoint. It is given its
 * best chance: a thread per exchange (an unbounded cached pool, so a slow
 * client never keeps a thread from another), and the JDK's own request and
 * response time limits set to the host's (sun.net.httpserver.maxReqTime=5
 * and maxRspTime=15 seconds, passed by EndpointFlood). Prints the same
 * "metrics: serving URL" line as the launcher.
 *
 *   java -cp VorelAgentHost.jar bench/JdkEndpoint.java LIBRARY CONFIG
 */
public class JdkEndpoint {
    public static void main(String[] args) throws Exception {
        AgentRunner.loadLibrary(args[0]);
        AgentRunner agent = new AgentRunner(new AgentEvents(), "VorelAgent", args[1]);
        agent.events().setOutput(null);
        agent.start();
        Watch metrics = Watch.exporting(null, null, args[1], agent);
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 1024);
        server.setExecutor(Executors.newCachedThreadPool());
        server.createContext("/metrics", exchange -> {
            byte[] body = MetricsFormat.render(metrics.monitor().current()).getBytes(StandardCharsets.UTF_8);
            exchange.getResponseHeaders().set("Content-Type", MetricsFormat.CONTENT_TYPE);
            exchange.getResponseHeaders().set("Connection", "close");
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        });
        server.start();
        System.out.println("metrics: serving http://127.0.0.1:" + server.getAddress().getPort() + "/metrics");
        while (agent.isRunning()) agent.await(1000);
    }
}
