package vatix.jvmtest;

/** Cases that must fail: they prove the harness catches what it claims to. */
public class HarnessSelfTest extends JvmTest {
    /** A JNI warning in the output fails the test even though the JVM exits with 0. */
    public void warning() {
        System.err.println("WARNING in native method: JNI call made without checking exceptions when required to");
    }

    public void failedCheck() {
        check(false, "a failed check");
    }

    public static void main(String[] args) { JvmTest.main(new HarnessSelfTest(), args); }
}
