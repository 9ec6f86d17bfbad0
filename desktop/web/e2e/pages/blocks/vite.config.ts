import { testPage } from '../test-page'

export default testPage('blocks')
