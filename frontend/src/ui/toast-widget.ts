// The toast widget with its style, in a chunk of its own (see toast.ts).
import 'element-plus/es/components/message/style/css'

export { ElMessage } from 'element-plus'
